// Joining a sharded sweep's parts in process: rows back in point order, the
// parts' bytes kept, and every way the parts can fail to make one sweep's
// table refused with the part and the fault named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sweep/join.h"

namespace simhost {
namespace {

// A sweep of three points over two columns, dealt to two parts.
const std::string header = "point of 3 (sweep 00000000000000aa),f,r\n";
// Points 0 and 2 are here and point 1 is in the other part, so no order of simply appending the
// parts gives the right table. The header string must stay defined above, as these constants are
// initialised in order of definition.
const std::string part_a = header + "0,1,10\n2,3,30\n";
const std::string part_b = header + "1,2,20\n";

// Builds the parts from name and content pairs, so that the cases can be plain brace lists. The
// names need not be real files: they only identify a part in the error messages.
Joined join(const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<JoinPart> parts;
    for (const auto& [name, bytes] : named) parts.push_back(JoinPart{name, bytes});
    return join_shard_tables(parts);
}

TEST(JoinShardTables, PutsTheRowsBackInPointOrderWithoutThePointColumn) {
    // Both orders of the parts must give the same table, since the point numbers decide the row
    // order and not the order of the arguments.
    for (const auto& parts :
         {std::vector<std::pair<std::string, std::string>>{{"a.csv", part_a}, {"b.csv", part_b}},
          std::vector<std::pair<std::string, std::string>>{{"b.csv", part_b}, {"a.csv", part_a}}}) {
        const Joined j = join(parts);
        EXPECT_EQ(j.error, "");
        // The first column is gone from the header and from the rows alike, leaving a table like
        // that of an unsharded sweep.
        EXPECT_EQ(j.table, "f,r\n1,10\n2,20\n3,30\n");
    }
}

TEST(JoinShardTables, KeepsEveryByteAfterThePointWhateverTheColumnsHold) {
    // Texts and Windows line ends pass as they are: the join reads only the
    // point and counts the fields.
    const std::string h = "point of 2 (sweep 0123456789abcdef),name,why\r\n";
    // The part with point 0 is given second. Its row ends in an empty field, which still counts as
    // a column, and the quotes inside the other row's last field are kept as they stand.
    const Joined j = join({{"x", h + "1,b,nan \"no figures\"\r\n"}, {"y", h + "0,a,\r\n"}});
    EXPECT_EQ(j.error, "");
    EXPECT_EQ(j.table, "name,why\r\na,\r\nb,nan \"no figures\"\r\n");
    // A quoted field's commas are its text, not separators, as in the why
    // column of a diverged point.
    const std::string row = "0,a,\"diverged at t = 0.1 s (step 1): iL ran away, beyond 2e7 A\"\n";
    const Joined q = join({{"z", "point of 1 (sweep 0123456789abcdef),name,why\n" + row}});
    EXPECT_EQ(q.error, "");
    // Dropping two characters removes the point and its comma, "0,"; the rest must come through
    // byte for byte. Splitting at the comma inside the quotes would have made four fields of three
    // and refused the row.
    EXPECT_EQ(q.table, "name,why\n" + row.substr(2));
}

TEST(JoinShardTables, RefusesPartsThatDoNotMakeOneSweepsTable) {
    // Differs from the common header only in the sweep's ID, which is enough to make it another
    // sweep.
    const std::string other = "point of 3 (sweep 00000000000000bb),f,r\n";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> parts;
        // The start of the expected message; an entry may stop before its end.
        const char* message;
    } cases[] = {
        {"another sweep",
         {{"a.csv", part_a}, {"c.csv", other + "1,2,20\n"}},
         "--join: c.csv: a part of another sweep than a.csv (their header lines differ)"},
        {"a point missing",
         {{"a.csv", part_a}},
         "--join: point 1 of the sweep's 3 is in none of the parts (a shard not given, or a part "
         "cut short)"},
        {"points missing",
         {{"b.csv", part_b}},
         "--join: 2 of the sweep's 3 points (the first missing is point 0) are in none of the "
         "parts"},
        {"a part twice",
         {{"a.csv", part_a}, {"b.csv", part_b}, {"b2.csv", part_b}},
         "--join: b2.csv: line 2: point 1 is also in b.csv"},
        {"a point twice in a part",
         {{"a.csv", part_a + "0,1,10\n"}, {"b.csv", part_b}},
         "--join: a.csv: line 4: point 0 is also in an earlier line of this part"},
        {"a last line cut",
         {{"a.csv", header + "0,1,10\n2,3,3"}, {"b.csv", part_b}},
         "--join: a.csv: cut short: its last line does not end"},
        {"a row cut",
         {{"a.csv", header + "0,1,10\n2,3\n"}, {"b.csv", part_b}},
         "--join: a.csv: line 3: not a whole row (the header has 3 columns)"},
        {"a quote left open",
         {{"a.csv", header + "0,1,10\n2,3,\"30\n"}, {"b.csv", part_b}},
         "--join: a.csv: line 3: not a whole row (the header has 3 columns)"},
        {"a point outside the sweep",
         {{"a.csv", part_a}, {"b.csv", header + "3,2,20\n"}},
         "--join: b.csv: line 2: \"3\" is not a point of this sweep (0 to 2)"},
        {"a point that is not a whole number",
         {{"a.csv", part_a}, {"b.csv", header + "1.0,2,20\n"}},
         "--join: b.csv: line 2: \"1.0\" is not a point of this sweep"},
        {"a whole sweep's table",
         {{"t.csv", "f,r\n1,10\n"}},
         "--join: t.csv: not a part of a sweep: its first column is not \"point of N (sweep ID)\""},
        {"an empty file", {{"e.csv", ""}}, "--join: e.csv: empty"},
        {"nothing", {}, "--join: no parts given"},
    };
    for (const Case& c : cases) {
        const Joined j = join(c.parts);
        // A refused join gives no table at all, not even the rows that were readable.
        EXPECT_EQ(j.table, "") << c.what;
        EXPECT_EQ(j.error.rfind(c.message, 0), 0u) << c.what << ": " << j.error;
        EXPECT_EQ(j.error.find('\n'), std::string::npos) << c.what;
    }
}

TEST(ShardPointColumn, NamesTheSweepByWhatMakesItsTableAndNothingElse) {
    SweepRequest base;
    // Forty points from 10 to 2000 with log spacing; the variations below each start from this
    // request.
    base.sweep = SweepGrid({SweepAxis{"frequency", 10.0, 2000.0, 40, true}});
    const std::string column = shard_point_column(base);
    EXPECT_EQ(column.rfind("point of 40 (sweep ", 0), 0u) << column;
    // The ID has a fixed width of 16 characters, so the length can be checked without knowing its
    // value.
    EXPECT_EQ(column.size(), std::string("point of 40 (sweep 0123456789abcdef)").size());

    // The shard and the points' own rows do not change the table.
    SweepRequest same = base;
    // If any of these settings entered the ID, the shards of one sweep could get different
    // headers, and the join would refuse them as parts of different sweeps.
    same.shard = Shard{3, 8};
    same.sharded = true;
    same.grid.output_interval = 0.0;
    EXPECT_EQ(shard_point_column(same), column);

    // Applies one change to a fresh copy of the base request, so the changes do not add up and a
    // differing column can be traced to that one alone.
    const auto changed = [&](auto change) {
        SweepRequest r = base;
        change(r);
        return shard_point_column(r);
    };
    // Spacing, range, bridge model, load steps, time step, stop time and controller gain each
    // affect the results, so parts that differ in one of them must not be joined.
    for (const std::string& other : {
             changed([](SweepRequest& r) {
                 r.sweep = SweepGrid({SweepAxis{"frequency", 10.0, 2000.0, 40, false}});
             }),
             changed([](SweepRequest& r) {
                 r.sweep = SweepGrid({SweepAxis{"frequency", 10.0, 2100.0, 40, true}});
             }),
             changed([](SweepRequest& r) { r.circuit.model = BridgeModel::average; }),
             changed([](SweepRequest& r) {
                 r.circuit.load_steps.push_back({0.1, 24.0});
             }),
             changed([](SweepRequest& r) { r.grid.step = 2e-6; }),
             changed([](SweepRequest& r) {
                 // The stop time is changed together with the flag that says it was given.
                 r.stop_given = true;
                 r.grid.stop = 0.1;
             }),
             changed([](SweepRequest& r) { r.controller.Kp = 0.9; }),
         }) {
        // Each column is compared with the base only, not with the other variations.
        EXPECT_NE(other, column);
    }
}

}  // namespace
}  // namespace simhost
