#include "script_lib/mime_builtins.h"

#include <cerrno>
#include <cstring>

#include "core/buf.h"
#include "core/str_printf.h"
#include "mime/inbound_message.h"
#include "platform/xmsg.h"
#include "script/script_context.h"
#include "script_lib/arg_readers.h"
#include "script_lib/mime_data.h"
#include "script_lib/mime_objects.h"
#include "script_lib/std_objects.h"

void CommonNewMimeMessage(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 1, 2);
    const Datum &data = ArgAt(args, 0);
    Ptr<Buf> bytes;
    if (data.IsA<DatumString>()) {
        bytes = Ptr<Buf>(new BufString(AsDatumString(data).Value()));
    } else {
        // Shares the bytes without copying, through a window of its own: a
        // later section removal through the data value moves only that
        // value's window.
        bytes = StableBytes(AsDatumMimeEncodedData(data, "The message data").Window());
    }
    Ptr<InboundMimeMessage> message;
    // The number of arguments decides, so an index text that is given but empty still selects the
    // constructor with an index.
    if (ArgCount(args) == 2)
        message = Ptr<InboundMimeMessage>(new InboundMimeMessage(bytes, std::string_view(ArgAsString(args, 1))));
    else
        message = Ptr<InboundMimeMessage>(new InboundMimeMessage(bytes));
    result = MakeDatum<DatumMimeMessage>(message);
}

void CommonNewMimeMessageFromFile(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &name = ArgAsPath(args, 0);
    // Loaded as a file image is: a FIFO or device given as the name is
    // refused instead of blocking the script (and its posting) for ever.
    const FileImage image = LoadFileImage(name);
    const Ptr<Buf> buffer(new BufPtrArrayChar(image));
    result = MakeDatum<DatumMimeMessage>(Ptr<InboundMimeMessage>(new InboundMimeMessage(buffer)));
}
