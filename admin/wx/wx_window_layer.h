// The window layer on wxWidgets (GTK 3): the services of WindowLayer for the
// main frame. While it exists it is also the platform's message-box sink.
#pragma once

#include <wx/frame.h>
#include <wx/string.h>

#include <string>
#include <string_view>
#include <vector>

#include "admin/window_layer.h"

// Texts are bytes; the toolkit wants Unicode. Valid UTF-8 converts as it
// stands; other bytes show as Latin-1 rather than vanish.
wxString ToWx(std::string_view text);
std::string FromWx(const wxString &text);

class WxWindowLayer : public WindowLayer {
public:
    // The frame must have its status bar; it outlives the layer.
    explicit WxWindowLayer(wxFrame &frame);
    ~WxWindowLayer() override;
    WxWindowLayer(const WxWindowLayer &) = delete;
    WxWindowLayer &operator=(const WxWindowLayer &) = delete;

    void ShowStatus(std::string_view text) override;
    bool InputText(std::string_view title, std::string_view prompt, std::string &text, size_t bufferSize) override;
    bool OpenFile(FileOpenRecord &record) override;
    bool SaveFile(FileOpenRecord &record) override;
    DialogResult RunDialog(int resourceId, DialogHandler &handler) override;
    void ShowMessage(std::string_view caption, std::string_view text) override;
    void ShowError(std::string_view caption, std::string_view text) override;
    bool AskYesNo(std::string_view caption, std::string_view text) override;
    void SetBusy(bool busy) override;

    // The window that owns the next modal window: the innermost open
    // dialog, else the frame.
    wxWindow *TopWindow() const;

private:
    friend class ModalScope;
    bool RunFileDialog(FileOpenRecord &record, bool save);
    void ShowBox(std::string_view caption, std::string_view text, long icon);

    wxFrame &frame_;
    bool busy_ = false;
    std::vector<wxWindow *> modal_;  // open modal dialogs, innermost last
    MessageBoxSink previousSink_;
};
