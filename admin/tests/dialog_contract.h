// One dialog handler that both window layers must run alike: it uses every
// control call the tool's dialogs use, on the resource of every control kind
// (admin/tests/resources/dialogs/900.xrc), and logs what it sees. The
// scripted layer's test and the GUI smoke test drive it with the same
// operator actions and expect the same log.
#pragma once

#include <string>
#include <vector>

#include "admin/window_layer.h"
#include "platform/xmsg.h"

namespace dialog_contract {
inline constexpr int kDialog = 900;
inline constexpr int kCombo = 107, kMultiList = 109, kList = 112, kEdit = 102, kLabel = 120;
inline constexpr int kGo = 110, kFail = 111;

inline std::string Join(const std::vector<int> &v) {
    std::string out;
    for (int i : v)
        out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

class Handler : public DialogHandler {
public:
    std::vector<std::string> log;

    void SetupWindow(DialogControls &d) override {
        d.ClearItems(kCombo);
        d.AddItem(kCombo, "alpha");
        d.AddItem(kCombo, "beta");
        d.SetTextLimit(kCombo, 31);
        for (const char *t : {"orders", "items", "view_orders"})
            d.AddItem(kMultiList, t);
        d.SelectRange(kMultiList, 0, 99, true);  // cut to the list
        d.AddItem(kList, "Order");
        d.AddItem(kList, "Order Date");
        d.SetText(kEdit, "initial");
        d.Enable(kGo, false);
        log.push_back("setup label=" + d.GetText(kLabel) + " combo=" + std::to_string(d.Selection(kCombo)) +
                      " multi=" + Join(d.Selections(kMultiList)) + " list=" + std::to_string(d.Selection(kList)) +
                      " go=" + (d.IsEnabled(kGo) ? "on" : "off"));
    }

    void OnSelectionChanged(DialogControls &d, int id) override {
        if (id == kCombo) {
            log.push_back("combo " + std::to_string(d.Selection(kCombo)) + " " + d.GetText(kCombo));
            d.Enable(kGo, true);
        } else if (id == kList) {
            log.push_back("list " + d.ItemText(kList, d.Selection(kList)));
        } else {
            log.push_back("choice " + std::to_string(id));
        }
    }

    void OnCommand(DialogControls &d, int id) override {
        if (id == kFail)
            VTHROW(xmsg("the Fail button failed"));
        d.SetSelection(kList, 1);
        d.SelectRange(kMultiList, 1, 1, false);
        log.push_back("go list=" + std::to_string(d.Selection(kList)) + " multi=" + Join(d.Selections(kMultiList)) +
                      " count=" + std::to_string(d.ItemCount(kMultiList)));
    }

    bool OnOk(DialogControls &d) override {
        std::string text = d.GetText(kEdit);
        log.push_back("ok " + text);
        return text != "refuse";
    }
};

// The log of: choose "beta" in the combo, press Go, choose "Order" in the
// single list, type "refuse" and press OK (refused), type "fine", press OK.
inline const std::vector<std::string> kExpectedLog = {
    "setup label=under_score combo=-1 multi=0,1,2 list=-1 go=off",
    "combo 1 beta",
    "go list=1 multi=0,2 count=3",
    "list Order",
    "ok refuse",
    "ok fine",
};
}  // namespace dialog_contract
