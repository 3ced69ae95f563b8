#include "script_lib/holds_itself.h"

#include <unordered_set>
#include <vector>

#include "core/datum_method.h"
#include "core/str_printf.h"
#include "platform/xmsg.h"
#include "script_lib/field_map.h"
#include "script_lib/list.h"

namespace {

// The bodies one value stands for directly: a container, or an entry's
// holder (a field); nothing for every other class.
struct Reach {
    const URLArgList *map = nullptr;
    const DatumListBase *list = nullptr;
    const URLArgValue *holder = nullptr;
};

Reach ReachOf(const Datum &value) {
    Reach reach;
    if (value.IsUndefined())
        return reach;
    // Plain values are no method objects: one cast decides for them.
    const auto *object = dynamic_cast<const DatumMethod *>(&value.Letter());
    if (!object)
        return reach;
    if (const auto *m = dynamic_cast<const DatumFieldMap *>(object))
        reach.map = m->Map().Get();
    else if (const auto *mi = dynamic_cast<const DatumFieldMapIterator *>(object))
        reach.map = &mi->Map();
    else if (const auto *l = dynamic_cast<const DatumList *>(object))
        reach.list = l->Body().Get();
    else if (const auto *li = dynamic_cast<const DatumListIterator *>(object))
        reach.list = &li->Body();
    else if (const auto *f = dynamic_cast<const DatumField *>(object))
        reach.holder = &f->Holder();
    return reach;
}

}  // namespace

bool HoldsBody(const Datum &value, const void *body) {
    // Plain values, the most stored, reach nothing: no walk, no allocation.
    const Reach first = ReachOf(value);
    if (!first.map && !first.list && !first.holder)
        return false;
    // Depth first over the bodies reached, each visited once (shared
    // bodies would otherwise be walked again for every path to them).
    std::vector<const Datum *> pending{&value};
    std::unordered_set<const void *> seen;
    while (!pending.empty()) {
        const Reach reach = ReachOf(*pending.back());
        pending.pop_back();
        if (reach.map) {
            if (reach.map == body)
                return true;
            if (!seen.insert(reach.map).second)
                continue;
            for (const auto &entry : reach.map->Entries()) {
                const URLArgValue *holder = entry.second->AsURLArgValue();
                if (!holder)
                    continue;
                if (holder == body)
                    return true;
                if (seen.insert(holder).second)
                    pending.push_back(&holder->GetValue());
            }
        } else if (reach.list) {
            if (reach.list == body)
                return true;
            if (!seen.insert(reach.list).second)
                continue;
            for (const Datum &item : reach.list->items)
                pending.push_back(&item);
        } else if (reach.holder) {
            if (reach.holder == body)
                return true;
            if (seen.insert(reach.holder).second)
                pending.push_back(&reach.holder->GetValue());
        }
    }
    return false;
}

void RefuseSelfHolding(const Datum &value, const void *body, const char *what) {
    if (HoldsBody(value, body))
        VTHROW(xmsg(StrPrintf("the value holds this %s (directly or through other maps and lists): a %s cannot "
                              "hold itself",
                              what, what)));
}
