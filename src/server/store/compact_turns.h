#pragma once
// A match's turns as the stores keep them on disk: each positions record (the start and every
// verdict, net/records.h) as its texts alone, without the keys, and a verdict without its puks'
// ids and players, which are those of the start in the same order. A verdict of ten puks takes
// about 350 bytes so, against 2.4 KB as JSON, and several fit a database page.
//
// Lossless: a record is written so only when it reads back to the same JSON text; any other
// text (not a record, not written as this program writes records, texts that hold a space,
// puks other than the start's) is kept as it came. Either form reads back to the text that
// came.

#include <string>
#include <string_view>

#include "server/store/store.h"
#include "wire/records.h"

namespace brindle::server {

// One record in the stored form, against `roster` (the start's record; null for the start
// itself): for a match that holds its turns so until it ends.
std::string CompactRecord(const GamePositionsModel& record, const GamePositionsModel* roster);

// The turns to write: `start` and each verdict in the stored form (as they are when compact).
MatchTurns CompactTurns(const MatchTurns& turns);
// The turns read: `start` and each verdict as JSON text again. A stored text that does not read
// (damaged) becomes empty.
MatchTurns ExpandTurns(MatchTurns stored);

}  // namespace brindle::server
