#include "script_lib/mime_builtins.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/buf.h"
#include "core/str_printf.h"
#include "mime/inbound_message.h"
#include "platform/xmsg.h"
#include "script/script_context.h"
#include "script_lib/arg_readers.h"
#include "script_lib/mime_data.h"
#include "script_lib/mime_objects.h"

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
    if (ArgCount(args) == 2)
        message = Ptr<InboundMimeMessage>(new InboundMimeMessage(bytes, std::string_view(ArgAsString(args, 1))));
    else
        message = Ptr<InboundMimeMessage>(new InboundMimeMessage(bytes));
    result = MakeDatum<DatumMimeMessage>(message);
}

void CommonNewMimeMessageFromFile(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    const std::string &name = ArgAsPath(args, 0);
    std::ifstream in(name, std::ios::binary);
    if (!in)
        VTHROW(xmsg(StrPrintf("The message file \"%s\" cannot be opened: %s", name.c_str(), std::strerror(errno))));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        VTHROW(xmsg(StrPrintf("The message file \"%s\" cannot be read", name.c_str())));
    std::string image = bytes.str();
    if (image.size() > std::numeric_limits<uint32_t>::max())
        VTHROW(xmsg(StrPrintf("The message file \"%s\" is 4 GiB or larger", name.c_str())));
    const Ptr<Buf> buffer(new BufString(std::move(image)));
    result = MakeDatum<DatumMimeMessage>(Ptr<InboundMimeMessage>(new InboundMimeMessage(buffer)));
}
