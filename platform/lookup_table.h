// A map from key to object pointer guarded by its own critical section.
// The table does not own its objects.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "platform/critical_section.h"
#include "platform/xmsg.h"

template <class Key, class Object>
class LookupTable {
public:
    // A key already present raises and changes nothing.
    void Insert(const Key &key, Object *object) {
        CriticalSection::Lock lock(section_);
        if (!map_.emplace(key, object).second)
            VTHROW(xmsg("The look-up table already holds this key."));
    }
    // Null when absent.
    Object *Find(const Key &key) const {
        CriticalSection::Lock lock(section_);
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    // Takes the object out; null when absent.
    Object *Remove(const Key &key) {
        CriticalSection::Lock lock(section_);
        auto it = map_.find(key);
        if (it == map_.end())
            return nullptr;
        Object *object = it->second;
        map_.erase(it);
        return object;
    }
    // Takes out every object for which pred(object) holds and returns them.
    template <class Pred>
    std::vector<Object *> RemoveWhere(Pred pred) {
        CriticalSection::Lock lock(section_);
        std::vector<Object *> out;
        for (auto it = map_.begin(); it != map_.end();) {
            if (pred(it->second)) {
                out.push_back(it->second);
                it = map_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    std::vector<Object *> RemoveAll() {
        return RemoveWhere([](Object *) { return true; });
    }
    std::size_t Size() const {
        CriticalSection::Lock lock(section_);
        return map_.size();
    }

private:
    CriticalSection section_;
    std::map<Key, Object *> map_;
};
