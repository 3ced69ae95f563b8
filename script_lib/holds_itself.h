// Maps and lists share their bodies through counted pointers: a map stored
// in itself, or a list in a map it holds, keeps its own count above zero
// and is never freed. Collecting such cycles would need a tracing pass over
// every counted body; the library refuses the insertion that would close a
// cycle instead, with an error the script can catch.
#pragma once

#include "core/datum.h"

// True when value holds the body (a map's URLArgList, a list's
// DatumListBase or one entry's value holder), directly or through the maps,
// lists, iterators and fields it holds.
bool HoldsBody(const Datum &value, const void *body);

// Raises xmsg when storing value into body would make body hold itself;
// what names the container ("map", "list").
void RefuseSelfHolding(const Datum &value, const void *body, const char *what);
