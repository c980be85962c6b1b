// A sweep spread over machines: each --shard run writes its part of the
// table, and --join puts the parts back together into the table the whole
// sweep writes in one run, byte for byte.
//
// A part's table is the sweep's table for its own points, with one column
// in front: each row's point (its index in the whole grid), under a name
// that says which sweep it belongs to, "point of N (sweep ID)": N the whole
// grid's points, ID a digest of everything that makes the sweep's table (the
// axes, the circuit, the steps, the controller's parameters). Parts of one
// sweep have the same header line; the join checks that they do, that every
// point is in exactly one part, and that no part is cut short. It reads
// nothing else into the columns: whatever the table holds, the join copies
// each row's bytes after the point.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sweep/runner.h"

namespace simhost {

// The name of a part's first column for `request`'s sweep.
std::string shard_point_column(const SweepRequest& request);

struct JoinPart {
    std::string name;   // for messages: the file's name as given
    std::string bytes;  // the whole file
};

struct Joined {
    std::string table;  // the whole sweep's table, when error is empty
    std::string error;  // one line naming the part and what is wrong with it
};

// The whole sweep's table from its parts' tables, in point order, or why
// they do not make one: a part that is not a part's table, parts of
// different sweeps, a point in two parts or in none, a row that is not
// whole.
Joined join_shard_tables(std::span<const JoinPart> parts);

}  // namespace simhost
