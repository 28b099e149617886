// Weight table: registration, defaults, the params file and personality scaling.
#include "eval/params.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/output.h"

namespace eval {

// One entry per weight, in the order the groups register them. register_param fills it from the
// front, and fset then overwrites entries in place at the shared cursor, so an entry's index, not
// its name, says which weight it is.
std::array<EvalParam, kParamCount> evalParams;

namespace {

// A named run of count consecutive entries. Every element of the run is registered under the same
// name, so "ppawn_base" names six entries and "PST_K" names sixty-four.
struct Group {
  const char* name;
  int count;
};

// Registration order; element counts.
constexpr Group kGroups[] = {
    {"mtl_pawn", 1}, {"mtl_knight", 1}, {"mtl_bishop", 1}, {"mtl_rook", 1}, {"mtl_queen", 1},
    {"bishop_pair", 1}, {"pawn_isolated", 1}, {"pawn_weak", 1}, {"pawn_blocked", 1}, {"pawn_doubled", 1},
    {"ppawn_base", 6}, {"ppawn_mobile", 6}, {"ppawn_free", 6}, {"ppawn_fkdist", 8}, {"ppawn_ekdist", 8},
    {"ppawn_connected", 6}, {"candidate_passer", 6}, {"knight_mobility", 9}, {"knight_trapped", 1},
    {"knight_outpost", 1}, {"knight_outpost_atk", 1}, {"bishop_mobility", 12}, {"bishop_mob2", 1},
    {"bishop_trapped", 1}, {"bishop_outpost", 1}, {"bishop_outpost_atk", 1}, {"rook_mobility", 12},
    {"rook_mob2", 1}, {"rook_trapped", 1}, {"rook_openfile", 1}, {"rook_7th", 1}, {"queen_mobility", 18},
    {"queen_trapped", 1}, {"pawn_shield", 1}, {"enemy_checks", 1}, {"king_danger1", 1}, {"king_danger2", 1},
    {"king_trapped", 1}, {"king_pawn_dist", 1}, {"hung_pawn", 1}, {"attacked_pawn", 1}, {"hung_minor", 1},
    {"attacked_minor", 1}, {"hung_major", 1}, {"ppush_threat", 1}, {"pinned_piece", 1},
    {"bishop_rampawns", 1}, {"stm_bonus", 1}, {"ttune", 32}, {"PST_P1", 64}, {"PST_CP", 64},
    {"PST_DP", 64}, {"PST_N1", 64}, {"PST_B1", 64}, {"PST_R1", 64}, {"PST_Q1", 64}, {"PST_K", 64},
    {"PST_P2", 64}, {"PST_N2", 64}, {"PST_B2", 64}, {"PST_R2", 64}, {"PST_Q2", 64},
};

// A middlegame and an endgame value. register_param and fset take the two as separate mg and eg
// ints.
struct Pair {
  int mg, eg;
};

// Defaults in table order up to PST_K, then the opposite-wing set. The
// piece-square entries not given with the weights (PST_N/B/R/Q, PST_CP and
// PST_DP outside their anchor rows, PST_P2) are fitted to our own self-play
// games by the tuner in train/ ("vesk-train tune -free_pst"; see
// train/TUNING.md), starting from published tables.
constexpr Pair kSameWingDefaults[kPstP2] = {
    {100, 100}, {365, 353}, {365, 374}, {520, 659}, {1117, 1201}, {32, 57},
    {-7, -9}, {-6, 2}, {-6, -7}, {-5, -8},
    // ppawn_base, ppawn_mobile, ppawn_free
    {-17, 22}, {-20, 21}, {-17, 38}, {12, 56}, {56, 87}, {115, 157},
    {10, 3}, {15, 2}, {17, 11}, {18, 33}, {48, 46}, {40, 91},
    {-4, 1}, {-10, 1}, {-27, 16}, {-16, 35}, {18, 60}, {30, 95},
    // ppawn_fkdist, ppawn_ekdist
    {8, 33}, {20, 58}, {25, 23}, {23, 5}, {-6, -28}, {0, -57}, {8, -68}, {-26, -54},
    {-57, -52}, {-13, -16}, {29, -20}, {4, 48}, {10, 89}, {23, 112}, {31, 123}, {24, 108},
    // ppawn_connected, candidate_passer
    {-5, -9}, {-7, -2}, {1, 10}, {3, 3}, {13, 48}, {2, 70},
    {0, 0}, {0, 0}, {0, 45}, {6, 64}, {4, 59}, {0, 0},
    // knight_mobility, knight_trapped, knight_outpost, knight_outpost_atk
    {-37, -22}, {-6, -37}, {2, 4}, {11, 18}, {16, 25}, {21, 32}, {24, 29}, {26, 21}, {30, 4},
    {-10, -10}, {36, 8}, {7, 11},
    // bishop_mobility, bishop_mob2, bishop_trapped, bishop_outpost, bishop_outpost_atk
    {-11, -44}, {-6, -40}, {4, -15}, {7, 4}, {10, 14}, {13, 22}, {12, 28}, {9, 32}, {8, 33}, {10, 32},
    {18, 27}, {28, 24},
    {6, 2}, {-10, -10}, {44, 0}, {2, 6},
    // rook_mobility, rook_mob2, rook_trapped, rook_openfile, rook_7th
    {-15, -41}, {-5, -25}, {0, -6}, {0, 15}, {2, 20}, {4, 24}, {7, 29}, {9, 32}, {13, 33}, {15, 36},
    {16, 39}, {15, 45},
    {5, 4}, {-10, -10}, {14, -2}, {0, 24},
    // queen_mobility, queen_trapped
    {-26, -13}, {-1, -18}, {6, -27}, {8, -23}, {10, -9}, {9, 7}, {9, 19}, {10, 28}, {9, 33}, {10, 37},
    {11, 39}, {12, 41}, {16, 38}, {21, 35}, {26, 34}, {30, 34}, {31, 33}, {36, 26},
    {-10, -10},
    // pawn_shield ... stm_bonus
    {25, -17}, {-29, -21}, {-190, 8}, {-73, 3}, {-3, -42}, {3, -75},
    {-14, -44}, {-1, -20}, {-58, -53}, {-7, -23}, {-61, -31}, {-15, -22}, {-46, -75},
    {-8, -16}, {21, 17},
    // ttune
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    // Piece-square tables, a1 = 0 from the owner's view, own king on files e-h.
    // PST_P1
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    {-25,-2},  {-22,-6},  {-26,-4},  {-29,0},  {-24,18},  {7,14},  {28,-1},  {-15,-4},
    {-25,-4},  {-21,-10},  {-31,-6},  {-32,2},  {-28,9},  {-15,9},  {5,1},  {-20,0},
    {-16,3},  {-11,-2},  {-12,-11},  {-11,-10},  {-7,-2},  {-8,6},  {-5,10},  {-15,4},
    {-13,19},  {-2,4},  {-13,1},  {-5,-11},  {2,0},  {14,-2},  {7,11},  {-6,9},
    {-12,33},  {1,20},  {10,4},  {12,-9},  {20,-4},  {46,5},  {38,18},  {2,9},
    {28,34},  {26,32},  {27,22},  {25,5},  {20,2},  {12,0},  {0,5},  {-16,-7},
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    // PST_CP
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    {3,6},  {7,7},  {9,7},  {6,6},  {9,7},  {3,6},  {-4,5},  {-1,2},
    {7,10},  {9,10},  {11,10},  {12,9},  {15,9},  {11,8},  {6,5},  {7,5},
    {7,13},  {8,12},  {16,13},  {19,14},  {20,14},  {19,14},  {10,10},  {9,9},
    {18,22},  {22,21},  {24,23},  {32,25},  {34,22},  {27,22},  {15,15},  {14,13},
    {26,32},  {31,29},  {34,32},  {44,34},  {47,30},  {37,30},  {20,20},  {18,17},
    {34,42},  {40,38},  {44,42},  {57,44},  {61,39},  {48,39},  {26,26},  {23,22},
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    // PST_DP
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    {10,13},  {12,15},  {18,15},  {22,18},  {25,18},  {14,14},  {10,9},  {12,13},
    {6,18},  {17,22},  {25,25},  {31,27},  {29,28},  {21,20},  {18,21},  {11,15},
    {20,32},  {31,36},  {46,41},  {52,47},  {48,45},  {40,40},  {27,34},  {20,31},
    {26,42},  {40,47},  {61,53},  {68,61},  {62,58},  {52,53},  {35,44},  {25,40},
    {32,51},  {50,58},  {74,66},  {83,75},  {77,72},  {64,64},  {43,54},  {32,50},
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    // PST_N1
    {-52,-7},  {-19,-19},  {-28,-4},  {-16,0},  {-8,-3},  {-15,-1},  {-17,-17},  {-11,-24},
    {-15,-13},  {-27,-2},  {-8,2},  {-2,5},  {4,7},  {10,-3},  {-6,-4},  {-8,-14},
    {-11,-4},  {-3,5},  {2,6},  {5,14},  {11,13},  {15,8},  {18,-1},  {-7,-2},
    {-6,-2},  {2,5},  {8,16},  {7,19},  {16,16},  {11,16},  {11,10},  {-3,-1},
    {-4,-1},  {9,8},  {8,19},  {29,19},  {17,20},  {37,14},  {9,12},  {12,-1},
    {-23,-4},  {30,-2},  {18,12},  {33,12},  {41,7},  {65,3},  {38,-2},  {22,-13},
    {-37,-5},  {-20,4},  {35,-5},  {18,7},  {12,2},  {31,-5},  {4,-4},  {-9,-18},
    {-67,-60},  {-44,-11},  {-17,1},  {-24,-6},  {31,-8},  {-48,-6},  {-7,-24},  {-66,-65},
    // PST_B1
    {-19,-9},  {-4,-2},  {-4,-8},  {-12,1},  {-8,-2},  {-16,-6},  {-22,0},  {-12,-5},
    {-2,-5},  {7,-7},  {5,-1},  {4,2},  {1,5},  {9,-2},  {19,-4},  {-2,-11},
    {-3,-4},  {6,2},  {6,7},  {8,7},  {5,9},  {12,4},  {5,-1},  {1,-4},
    {-6,-1},  {3,3},  {2,8},  {8,11},  {15,5},  {1,7},  {3,2},  {-2,-2},
    {-5,1},  {-2,6},  {7,8},  {22,6},  {15,9},  {16,6},  {2,5},  {-4,3},
    {-11,3},  {15,-2},  {19,2},  {16,2},  {15,0},  {22,5},  {16,2},  {-4,4},
    {-16,-3},  {5,-1},  {-12,6},  {-9,-4},  {12,1},  {27,-4},  {6,0},  {-26,-5},
    {-17,-5},  {-1,-8},  {-44,-3},  {-21,-2},  {-15,-1},  {-24,-2},  {1,-6},  {-7,-10},
    // PST_R1
    {-11,-5},  {-13,-1},  {1,1},  {3,-1},  {7,-4},  {5,-5},  {-27,1},  {-21,-11},
    {-27,-3},  {-12,-4},  {-14,0},  {-9,0},  {-3,-5},  {1,-6},  {-7,-6},  {-41,-3},
    {-24,-1},  {-16,0},  {-13,-3},  {-13,-1},  {-2,-4},  {-4,-6},  {-7,-4},  {-19,-8},
    {-22,1},  {-17,2},  {-9,5},  {-4,2},  {0,-3},  {-7,-3},  {-1,-4},  {-15,-6},
    {-15,3},  {-8,2},  {0,6},  {9,0},  {8,1},  {14,0},  {-8,-2},  {-15,0},
    {-6,3},  {6,4},  {10,4},  {14,3},  {5,2},  {19,-2},  {27,-3},  {5,-1},
    {10,5},  {12,6},  {25,6},  {27,5},  {36,-2},  {30,1},  {9,4},  {18,1},
    {12,6},  {17,5},  {12,10},  {22,7},  {28,6},  {1,6},  {12,4},  {18,2},
    // PST_Q1
    {-2,-21},  {-10,-18},  {-7,-15},  {8,-27},  {-9,-7},  {-13,-20},  {-17,-14},  {-26,-25},
    {-19,-15},  {-6,-16},  {4,-19},  {-1,-12},  {5,-12},  {7,-16},  {-2,-22},  {-1,-20},
    {-9,-12},  {0,-18},  {-7,3},  {-3,-1},  {-4,0},  {0,4},  {7,1},  {0,-2},
    {-9,-13},  {-14,10},  {-5,5},  {-6,19},  {-1,11},  {-4,13},  {-1,15},  {-4,7},
    {-14,-3},  {-15,7},  {-9,8},  {-9,18},  {-3,24},  {7,16},  {-3,24},  {-1,14},
    {-8,-14},  {-10,-1},  {1,0},  {3,20},  {13,19},  {27,13},  {22,5},  {27,0},
    {-12,-13},  {-21,7},  {-4,12},  {-1,16},  {-9,25},  {27,8},  {13,11},  {26,-4},
    {-15,-9},  {-1,7},  {13,6},  {5,9},  {28,9},  {21,5},  {20,1},  {22,6},
    // PST_K
    {0,0},  {0,0},  {0,0},  {0,0},  {-18,-49},  {-32,-34},  {8,-59},  {1,-87},
    {0,0},  {0,0},  {0,0},  {0,0},  {-40,-4},  {-29,-8},  {1,-29},  {-1,-52},
    {0,0},  {0,0},  {0,0},  {0,0},  {-23,9},  {-23,2},  {-14,-13},  {-32,-32},
    {0,0},  {0,0},  {0,0},  {0,0},  {-9,21},  {-5,15},  {-6,2},  {-21,-23},
    {0,0},  {0,0},  {0,0},  {0,0},  {-7,31},  {0,28},  {3,18},  {-10,-6},
    {0,0},  {0,0},  {0,0},  {0,0},  {-9,35},  {-2,40},  {3,24},  {-9,-7},
    {0,0},  {0,0},  {0,0},  {0,0},  {-15,22},  {-8,31},  {-2,25},  {-12,-25},
    {0,0},  {0,0},  {0,0},  {0,0},  {-17,-2},  {-12,-2},  {-7,-1},  {-13,-46},
};

// The opposite-wing set (own king on files a-d), PST_P2 ... PST_Q2.
constexpr Pair kOppositeWingDefaults[kParamCount - kPstP2] = {
    // PST_P2
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    {-26,-1},  {-22,-6},  {-27,-3},  {-31,1},  {-22,18},  {6,13},  {24,-2},  {-14,-3},
    {-27,-4},  {-20,-7},  {-32,-5},  {-32,3},  {-27,8},  {-14,12},  {9,0},  {-18,1},
    {-19,2},  {-13,-4},  {-11,-11},  {-10,-10},  {-5,-1},  {-10,5},  {-5,11},  {-14,6},
    {-14,19},  {1,6},  {-14,-1},  {-6,-11},  {-1,-1},  {17,-1},  {6,11},  {-9,10},
    {-12,33},  {1,21},  {11,4},  {12,-8},  {20,-4},  {46,6},  {37,18},  {2,10},
    {27,33},  {26,32},  {27,22},  {25,5},  {20,2},  {12,1},  {0,6},  {-16,-6},
    {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},  {0,0},
    // PST_N2
    {-52,-7},  {-12,-19},  {-29,-5},  {-16,-1},  {-8,-2},  {-14,-1},  {-11,-17},  {-11,-24},
    {-13,-13},  {-26,-3},  {-6,2},  {-2,4},  {1,8},  {9,-3},  {-7,-4},  {-9,-14},
    {-10,-4},  {-4,5},  {7,8},  {5,15},  {11,13},  {8,5},  {12,-2},  {-8,-3},
    {-5,-1},  {3,6},  {9,16},  {8,19},  {15,16},  {12,16},  {11,10},  {-4,-1},
    {-4,-1},  {9,9},  {11,20},  {27,19},  {19,19},  {35,13},  {8,11},  {11,-1},
    {-23,-4},  {30,-2},  {19,13},  {33,12},  {42,7},  {65,3},  {37,-2},  {22,-13},
    {-36,-5},  {-20,4},  {35,-5},  {18,7},  {12,3},  {31,-6},  {4,-4},  {-8,-18},
    {-68,-60},  {-44,-11},  {-17,1},  {-24,-6},  {31,-8},  {-48,-6},  {-7,-24},  {-66,-65},
    // PST_B2
    {-19,-9},  {-3,-1},  {-8,-8},  {-13,0},  {-9,-2},  {-10,-5},  {-22,1},  {-13,-6},
    {-1,-5},  {6,-6},  {5,-1},  {-2,2},  {0,4},  {9,-2},  {16,-5},  {-2,-11},
    {-4,-4},  {5,1},  {5,5},  {4,7},  {5,10},  {12,4},  {5,-1},  {1,-5},
    {-6,-1},  {4,4},  {3,8},  {9,12},  {15,6},  {3,6},  {1,1},  {-1,-2},
    {-6,1},  {0,7},  {7,8},  {21,6},  {15,9},  {17,7},  {2,5},  {-5,3},
    {-10,4},  {16,-2},  {18,2},  {17,2},  {15,1},  {22,5},  {16,2},  {-4,4},
    {-16,-2},  {5,0},  {-12,6},  {-9,-4},  {12,1},  {27,-4},  {6,0},  {-26,-5},
    {-17,-5},  {-1,-8},  {-44,-3},  {-21,-2},  {-15,-1},  {-24,-2},  {1,-6},  {-7,-10},
    // PST_R2
    {-11,-5},  {-12,0},  {-4,0},  {6,-2},  {7,-3},  {1,-7},  {-22,3},  {-23,-11},
    {-26,-4},  {-12,-3},  {-14,0},  {-8,1},  {-4,-4},  {2,-5},  {-7,-7},  {-40,-3},
    {-26,-2},  {-16,0},  {-12,-3},  {-12,-1},  {-2,-4},  {-5,-6},  {-6,-4},  {-20,-8},
    {-22,1},  {-17,2},  {-10,4},  {-4,1},  {1,-2},  {-7,-3},  {-1,-4},  {-16,-6},
    {-16,2},  {-10,1},  {1,6},  {9,0},  {8,1},  {14,0},  {-8,0},  {-14,2},
    {-6,3},  {7,4},  {9,3},  {14,2},  {5,2},  {19,-1},  {28,-2},  {4,-2},
    {10,5},  {12,6},  {25,6},  {27,4},  {36,-2},  {30,1},  {9,4},  {18,1},
    {11,5},  {17,5},  {12,9},  {22,7},  {28,7},  {1,7},  {12,4},  {18,2},
    // PST_Q2
    {-2,-21},  {-10,-18},  {-6,-15},  {6,-26},  {-9,-7},  {-14,-20},  {-17,-14},  {-26,-25},
    {-19,-15},  {-5,-16},  {5,-19},  {0,-11},  {4,-12},  {5,-17},  {-3,-22},  {-1,-20},
    {-9,-12},  {0,-18},  {-7,3},  {-2,-1},  {-4,0},  {1,4},  {6,1},  {0,-2},
    {-6,-13},  {-14,10},  {-6,5},  {-6,19},  {-2,11},  {-3,13},  {1,15},  {-4,7},
    {-15,-3},  {-14,7},  {-9,8},  {-9,18},  {-2,24},  {7,16},  {-2,24},  {-1,14},
    {-8,-14},  {-10,-1},  {2,0},  {3,20},  {13,19},  {27,13},  {22,5},  {26,0},
    {-13,-13},  {-21,6},  {-4,12},  {0,16},  {-9,25},  {27,8},  {13,11},  {26,-4},
    {-15,-9},  {-1,7},  {13,7},  {5,9},  {28,9},  {21,5},  {20,1},  {21,6},
};

// The whole default table, built at compile time. Indexes below kPstP2 come from the same-wing set
// and the rest from the opposite-wing set, so index i here matches evalParams[i] as registered in
// kGroups order.
constexpr std::array<Pair, kParamCount> kDefaults = [] {
  std::array<Pair, kParamCount> d{};
  for (int i = 0; i < kPstP2; ++i) d[i] = kSameWingDefaults[i];
  for (int i = kPstP2; i < kParamCount; ++i) d[i] = kOppositeWingDefaults[i - kPstP2];
  return d;
}();

// Entries registered so far. register_param stops adding once this reaches kParamCount, and
// init_eval_params sets it back to zero before registering again.
int registered = 0;
// Index of the entry the next fset writes. Any fset of "mtl_pawn" sets it back to zero, and
// read_params_file also moves it past lines whose values are out of range.
int cursor = 0;

// The line stays unapplied and read_params_file counts it as bad.
void reportBadLine(const char* path, int lineNo, const char* why) {
  platform::outputFormat("%s line %d ignored: %s", path, lineNo, why);
}

// Strict integer reading of a token that may carry blanks around it.
bool readInt(const char* text, long& out) {
  // The pointer strtol leaves after the digits it read, used below to check the rest of the token.
  char* end = nullptr;
  // Cleared first, so an ERANGE left over from an earlier call cannot reject a valid number.
  errno = 0;
  // strtol skips leading whitespace itself, so the token " 100" that follows a comma reads as 100.
  out = strtol(text, &end, 10);
  // No digits at all, or a value beyond long, counts as a failure.
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t' || *end == ';' || *end == '\r') ++end;
  // Only blanks, tabs, semicolons or a carriage return may follow the digits. So " 42 ;" gives 42,
  // while "4x" or "42 7" fails.
  return *end == 0;
}

// Round half away from zero.
int roundHalfAway(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

}  // namespace

// Appends one entry with its name and values. The values are kept twice: packed as integers, and
// as floats that scale_params can scale again without rounding error adding up. snprintf cuts the
// name down to fit e.name.
void register_param(const char* name, int mg, int eg) {
  if (registered >= kParamCount) return;
  EvalParam& e = evalParams[registered++];
  e.packed = pack(mg, eg);
  e.mg = static_cast<float>(mg);
  e.eg = static_cast<float>(eg);
  snprintf(e.name, sizeof e.name, "%s", name);
}

// Writes by position, not by name lookup: the entry at the cursor takes the values and the cursor
// moves on. A params file must therefore list the entries in table order, with one line for each
// element of a group.
void fset(const char* name, int mg, int eg) {
  // A new list that starts with "mtl_pawn" starts again from the first entry instead of running on
  // past the end.
  if (strcmp(name, "mtl_pawn") == 0) cursor = 0;
  if (cursor >= kParamCount) {
    // Any lines left after the whole table is written are reported and dropped.
    platform::outputFormat("error %s  (past the last of %d entries, ignored)", name, kParamCount);
    return;
  }
  EvalParam& e = evalParams[cursor++];
  // A name that differs from the entry is only reported; the values are still written there. One
  // missing line shifts every later line onto the next entry, and each of those lines then reports
  // its mismatch.
  if (strcmp(name, e.name) != 0) platform::outputFormat("error %s  %s\n", name, e.name);
  e.packed = pack(mg, eg);
  e.mg = static_cast<float>(mg);
  e.eg = static_cast<float>(eg);
}

// Applies each "name, mg, eg" or fset("name", mg, eg) line in order through fset, and returns the
// number of lines it rejected. A file that cannot be opened also returns 0, the same as a file
// with no bad lines.
int read_params_file(const char* path) {
  FILE* f = fopen(path, "r");
  // Nothing is reported here, and no entry is changed.
  if (!f) return 0;
  int bad = 0, lineNo = 0;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    ++lineNo;
    size_t len = strlen(line);
    // fgets filled the whole buffer and did not reach a newline, so the line goes on past what it
    // read.
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      // Over-long line: skip the rest of it.
      int c;
      // Throws away the rest of the line, so the next fgets starts on a new line instead of
      // reading the tail as a line of its own.
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      reportBadLine(path, lineNo, "line too long");
      ++bad;
      continue;
    }
    // At most four pieces: the optional fset, the name and the two numbers. Anything after them,
    // such as the trailing ";", is ignored.
    const char* tokens[4] = {};
    int n = 0;
    // Splits on parentheses, commas, quotes and line ends. fset("mtl_pawn", 100, 100); gives
    // "fset", "mtl_pawn", " 100", " 100". A line with no commas, such as "mtl_pawn 100 100", stays
    // one piece and is rejected below.
    for (char* t = strtok(line, "(),\"\n\r"); t && n < 4; t = strtok(nullptr, "(),\"\n\r")) tokens[n++] = t;
    // With the fset form the name is the second piece, so the numbers sit one place later.
    int first = (n > 0 && strstr(tokens[0], "fset")) ? 1 : 0;
    // Skips lines made only of delimiters, or of blanks, tabs and semicolons.
    if (n == 0 || (n == 1 && strspn(tokens[0], " \t;") == strlen(tokens[0]))) continue;  // blank
    // Only a line whose first piece starts with # or // counts as a comment.
    if (tokens[0][0] == '#' || (tokens[0][0] == '/' && tokens[0][1] == '/')) continue;  // comment
    long mg, eg;
    // Fewer than three pieces after any fset, or a number readInt rejects. For example, "mtl_pawn,
    // 100" has too few pieces.
    if (n < first + 3 || !readInt(tokens[first + 1], mg) || !readInt(tokens[first + 2], eg)) {
      reportBadLine(path, lineNo, "expected a name and two numbers");
      ++bad;
      continue;
    }
    const char* name = tokens[first];
    while (*name == ' ' || *name == '\t') ++name;
    // Names longer than 31 characters are rejected here, before fset compares them with the entry
    // names.
    if (strlen(name) > 31) {
      reportBadLine(path, lineNo, "name too long");
      ++bad;
      continue;
    }
    // The range is checked here, after readInt has already accepted the text as a long.
    if (mg < -32767 || mg > 32767 || eg < -32767 || eg > 32767) {
      // Keep the following lines aligned: the entry keeps its value.
      reportBadLine(path, lineNo, "value out of range");
      ++bad;
      // The cursor moves exactly as fset would have moved it, including the "mtl_pawn" restart.
      // The rejected line still uses up its entry, so the lines after it land where they belong.
      if (strcmp(name, "mtl_pawn") == 0) cursor = 0;
      if (cursor < kParamCount) ++cursor;
      continue;
    }
    // Safe to narrow: both values were checked to lie within ±32767 just above.
    fset(name, static_cast<int>(mg), static_cast<int>(eg));
  }
  fclose(f);
  return bad;
}

// Multiplies the mg and eg of every entry whose name contains pattern, so "king_danger" covers
// both king_danger1 and king_danger2. The float values are scaled and the packed values rounded
// from them: mg 365 at 110% gives 401.5, which packs as 402. Returns true when no entry matched.
bool scale_params(const char* pattern, int mgPercent, int egPercent) {
  bool none = true;
  for (EvalParam& e : evalParams) {
    if (!strstr(e.name, pattern)) continue;
    none = false;
    // The product is formed in double and stored back as float. Scaling twice, for example by 110%
    // and then by 50%, works from the unrounded 401.5, not from the packed 402.
    e.mg = static_cast<float>(static_cast<double>(e.mg) * mgPercent * 0.01);
    e.eg = static_cast<float>(static_cast<double>(e.eg) * egPercent * 0.01);
    e.packed = pack(roundHalfAway(e.mg), roundHalfAway(e.eg));
  }
  return none;
}

// Writes one fset line for each entry, in table order, with the values rounded. read_params_file
// lines these up with the same entries by position. Returns false if the file cannot be opened or
// if closing it fails.
bool writeParamsFile(const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) return false;
  for (const EvalParam& e : evalParams)
    fprintf(f, "fset(\"%s\", %d, %d);\n", e.name, roundHalfAway(e.mg), roundHalfAway(e.eg));
  // fclose flushes the buffered lines, so a failed write can first show up here.
  return fclose(f) == 0;
}

// The order matters. Register every entry as zero, set the defaults, let the params file override
// them, then apply the personality's percentages to the result. The scaling therefore applies to
// values read from a file as well.
void init_eval_params(const Personality& p, const char* paramsFile) {
  // Registration restarts from zero, so calling this again rebuilds the table instead of stopping
  // at a full one.
  registered = 0;
  for (const Group& g : kGroups)
    for (int i = 0; i < g.count; ++i) register_param(g.name, 0, 0);
  // Each call passes the entry's own name, so no mismatch is reported. The first name is
  // "mtl_pawn", which also resets the cursor.
  for (int i = 0; i < kParamCount; ++i) fset(evalParams[i].name, kDefaults[i].mg, kDefaults[i].eg);
  if (paramsFile) read_params_file(paramsFile);

  static constexpr const char* kMaterial[5] = {"mtl_pawn", "mtl_knight", "mtl_bishop", "mtl_rook", "mtl_queen"};
  // Personality rows 0 to 4 hold the mg and eg percentages for the five material entries, in the
  // same order as kMaterial.
  for (int i = 0; i < 5; ++i) scale_params(kMaterial[i], p[i][0], p[i][1]);
  struct Scaled {
    const char* pattern;
    int group;
  };
  // Each pattern is matched by substring, and group picks the personality row that supplies its mg
  // and eg percentages.
  static constexpr Scaled kOrder[] = {
      {"knight_mobility", 5}, {"knight_outpost", 5}, {"knight_outpost_atk", 5}, {"bishop_mobility", 6},
      {"bishop_mob2", 6}, {"bishop_outpost", 6}, {"bishop_outpost_atk", 6}, {"rook_mobility", 7},
      {"rook_mob2", 7}, {"queen_mobility", 8}, {"PST_N1", 5}, {"PST_N2", 5}, {"PST_B1", 6}, {"PST_B2", 6},
      {"PST_R1", 7}, {"PST_R2", 7}, {"PST_Q1", 8}, {"PST_Q2", 8}, {"PST_P1", 9}, {"PST_P2", 9},
      {"PST_CP", 9}, {"PST_DP", 9}, {"ppawn_base", 10}, {"ppawn_mobile", 10}, {"ppawn_free", 10},
      {"candidate_passer", 10}, {"king_danger", 11}, {"enemy_checks", 11}, {"hung_pawn", 12},
      {"attacked_pawn", 12}, {"hung_minor", 12}, {"attacked_minor", 12}, {"hung_major", 12},
      {"pinned_piece", 12},
  };
  // Applied in kOrder's order. An entry matched by more than one pattern is scaled once for each
  // pattern.
  for (const Scaled& s : kOrder) scale_params(s.pattern, p[s.group][0], p[s.group][1]);
}

}  // namespace eval
