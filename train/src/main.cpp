// vesk-train: self-play data generation, training and export of networks
// in the engine's file format.
//   vesk-train datagen -out FILE [flags]
//   vesk-train train -data FILE [-data FILE ...] -out nn.bin [flags]
//   vesk-train export -checkpoint FILE -out nn.bin
//   vesk-train average -net FILE -net FILE [...] -out nn.bin
//   vesk-train widen -net FILE -out nn.bin
//   vesk-train loss -net nn.bin -data FILE [...]
//   vesk-train tune -data FILE | -epd FILE [...] -out params.txt [flags]
//   vesk-train wdl -data FILE [...] [-plot wdl.png] [flags]
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datagen.h"
#include "trainer.h"
#include "tuner.h"
#include "wdlfit.h"

namespace train {

namespace {

// Parses a whole decimal string as an unsigned 64-bit value and writes out only on success, so a
// rejected flag leaves the option's default untouched.
bool readU64(const char* text, uint64_t& out) {
  char* end = nullptr;
  // errno is cleared first because strtoull only sets it on failure, so an ERANGE left over from
  // an earlier call would otherwise make a good number fail.
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  // This rejects text with no digits ("" or "abc"), trailing characters ("12k"), overflow past
  // 2^64-1, and a leading minus sign. The minus check is needed because strtoull accepts "-1" and
  // negates it into 18446744073709551615 instead of failing.
  if (end == text || *end || errno == ERANGE || text[0] == '-') return false;
  out = v;
  return true;
}

// Node limits are kept as 32-bit numbers in the data file's header.
bool readNodes(const char* text, uint64_t& out) {
  // The value goes through the unsigned parser first, so 4294967295 is accepted and 4294967296 is
  // refused.
  uint64_t v;
  if (!readU64(text, v) || v > UINT32_MAX) return false;
  out = v;
  return true;
}

// Because readU64 never accepts a minus sign, only non-negative values come out. Both bounds are
// inclusive: with lo 100 and hi 4000, "100" and "4000" pass, while "99" and "4001" fail.
bool readInt(const char* text, int lo, int hi, int& out) {
  uint64_t v;
  // The bounds are widened to 64 bits before comparing, so a huge input such as 5000000000 is
  // still refused rather than being cut down to int first.
  if (!readU64(text, v) || v < static_cast<uint64_t>(lo) || v > static_cast<uint64_t>(hi)) return false;
  out = static_cast<int>(v);
  return true;
}

// Parses a float within inclusive bounds and, like the other readers, leaves out unchanged when it
// fails.
bool readFloat(const char* text, float lo, float hi, float& out) {
  char* end = nullptr;
  errno = 0;
  const float v = strtof(text, &end);
  // strtof accepts "inf" and "nan", so isfinite is what refuses them. NaN would also slip past the
  // range test, because every comparison with NaN is false. ERANGE covers values such as "1e60"
  // that overflow a float.
  if (end == text || *end || errno == ERANGE || !std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Only the exact lowercase words "mse" and "ce" are accepted, and anything else leaves out as it
// was.
bool readLoss(const char* text, LossKind& out) {
  if (strcmp(text, "mse") == 0) out = kSquaredError;
  else if (strcmp(text, "ce") == 0) out = kCrossEntropy;
  else return false;
  return true;
}

// These are upper bounds for counts given on the command line, checked by the flag lambdas below.
constexpr int kMaxThreadsAsked = 1024;
constexpr int kMaxHashMb = 4096;
constexpr int kMaxBatch = 1 << 22;
constexpr int kMaxEpochs = 100000;

// One flag of a subcommand: its name, whether a value follows, and what it sets.
template <typename Options>
struct Flag {
  // The name is matched exactly against argv, including its leading dash.
  const char* name;
  const char* value;  // shown in the usage; null: no value
  // The function stores the parsed value in the options and returns false to reject it. Switches
  // receive a null value and ignore it.
  bool (*apply)(Options&, const char* value);
  const char* help;
};

// The rows are applied in the order the flags appear on the command line, so when a flag is
// repeated the later value overrides the earlier one. The row order here is also the order the
// usage lists them in.
const Flag<DatagenOptions> kDatagenFlags[] = {
    {"-out", "FILE", [](DatagenOptions& o, const char* v) { o.outFile = v; return true; },
     "data file, created or extended (required)"},
    {"-threads", "N", [](DatagenOptions& o, const char* v) { return readInt(v, 1, kMaxThreadsAsked, o.workers); },
     "worker processes, each playing its own game (default: all cores)"},
    {"-games", "N", [](DatagenOptions& o, const char* v) { return readU64(v, o.games); },
     "stop when the file holds N games (default: no limit)"},
    {"-positions", "N", [](DatagenOptions& o, const char* v) { return readU64(v, o.positions); },
     "stop when the file holds N positions (default: no limit)"},
    {"-soft_nodes", "N", [](DatagenOptions& o, const char* v) { return readNodes(v, o.play.softNodes) && o.play.softNodes; },
     "no new iteration past N nodes (default 5000)"},
    {"-hard_nodes", "N", [](DatagenOptions& o, const char* v) { return readNodes(v, o.play.hardNodes); },
     "a search stops at N nodes (default 4 x soft_nodes)"},
    {"-hash", "MB", [](DatagenOptions& o, const char* v) { return readInt(v, 1, kMaxHashMb, o.play.hashMb); },
     "search table per worker (default 16)"},
    {"-random_moves", "X",
     [](DatagenOptions& o, const char* v) {
       // The share is read as a float in the range 0 to 0.5, then kept as a whole number of
       // thousandths.
       float share;
       if (!readFloat(v, 0, 0.5f, share)) return false;
       // The share is rounded to the nearest thousandth. For example, 0.1234 gives 123.4, which
       // rounds to 123 permille, and 0.5 gives 500.
       o.play.randomMovePermille = static_cast<int>(std::lround(share * 1000));
       return true;
     },
     "share of moves after the opening played at random instead of searched, 0 to 0.5 (default 0)"},
    {"-seed", "N", [](DatagenOptions& o, const char* v) {
       // seedGiven records whether this flag parsed. A bad value leaves it false, while a good one
       // marks the seed as explicit rather than taken from the clock or the file.
       o.seedGiven = readU64(v, o.play.seed);
       return o.seedGiven;
     },
     "the series of games (default: the clock for a new file, the file's own otherwise)"},
    {"-net", "FILE", [](DatagenOptions& o, const char* v) { o.networkFile = v; return true; },
     "label with this network"},
    {"-use_hce", nullptr, [](DatagenOptions& o, const char*) { o.networkFile.clear(); return true; },
     "label with the hand-crafted evaluation (the default)"},
};

// The topology flags here (-inputs, -extra, -hidden1, -hidden2, -outputs) are only bounded to
// 0..65535. The narrower ranges quoted in their help text are not enforced by these lambdas. The
// switches -keep_best and -hce_labels return the value of their assignment, which is always true.
const Flag<TrainOptions> kTrainFlags[] = {
    {"-data", "FILE", [](TrainOptions& o, const char* v) { o.dataFiles.push_back(v); return true; },
     "data file (repeatable; at least one)"},
    {"-out", "FILE", [](TrainOptions& o, const char* v) { o.outFile = v; return true; },
     "network file written after every epoch (default nn.bin)"},
    {"-checkpoint", "FILE", [](TrainOptions& o, const char* v) { o.checkpointFile = v; return true; },
     "trainer state written after every epoch (default OUT.ckpt)"},
    {"-csv", "FILE", [](TrainOptions& o, const char* v) { o.csvFile = v; return true; },
     "losses per epoch (default OUT.csv)"},
    {"-resume", "FILE", [](TrainOptions& o, const char* v) { o.resumeFile = v; return true; },
     "go on from a checkpoint, or start from a network file's weights"},
    {"-inputs", "G", [](TrainOptions& o, const char* v) { return readInt(v, 0, 65535, o.top.G); },
     "piece-square inputs: 896 or 1792 (default 896)"},
    {"-extra", "X", [](TrainOptions& o, const char* v) { return readInt(v, 0, 65535, o.top.X); },
     "extra inputs, at least 42 (default 42)"},
    {"-hidden1", "N", [](TrainOptions& o, const char* v) { return readInt(v, 0, 65535, o.top.H1); },
     "first layer, 1..256 (default 128)"},
    {"-hidden2", "N", [](TrainOptions& o, const char* v) { return readInt(v, 0, 65535, o.top.H2); },
     "second layer (default 32)"},
    {"-outputs", "L", [](TrainOptions& o, const char* v) { return readInt(v, 0, 65535, o.top.L); },
     "1, or 2 blended by the phase (default 2)"},
    {"-epochs", "N", [](TrainOptions& o, const char* v) { return readInt(v, 1, kMaxEpochs, o.epochs); },
     "epochs in all, resumed ones counted (default 10)"},
    {"-epoch_positions", "N", [](TrainOptions& o, const char* v) { return readU64(v, o.epochPositions); },
     "positions per epoch (default: the whole training share)"},
    {"-batch", "N", [](TrainOptions& o, const char* v) { return readInt(v, 1, kMaxBatch, o.batchSize); },
     "positions per step (default 16384)"},
    {"-threads", "N", [](TrainOptions& o, const char* v) { return readInt(v, 1, kMaxThreadsAsked, o.threads); },
     "threads (default: all cores)"},
    {"-lr", "X", [](TrainOptions& o, const char* v) { return readFloat(v, 0, 1, o.adam.lr); },
     "learning rate (default 0.001)"},
    {"-lr_drop", "X", [](TrainOptions& o, const char* v) { return readFloat(v, 0, 1, o.lrDrop); },
     "learning-rate factor (default 0.3)..."},
    {"-lr_drop_every", "N", [](TrainOptions& o, const char* v) { return readInt(v, 1, kMaxEpochs, o.lrDropEvery); },
     "...applied every N epochs (default 4)"},
    {"-lr_end", "X", [](TrainOptions& o, const char* v) { return readFloat(v, 0, 1, o.lrEnd); },
     "instead of the drops, a cosine from -lr down to X over the -epochs (default 0: the drops)"},
    {"-wd", "X", [](TrainOptions& o, const char* v) { return readFloat(v, 0, 1, o.adam.weightDecay); },
     "decoupled weight decay (AdamW; default 0)"},
    {"-clip", "X", [](TrainOptions& o, const char* v) { return readFloat(v, 1e-3f, 1e6f, o.adam.clip); },
     "weights stay within +-X (default 4)"},
    {"-loss", "mse|ce", [](TrainOptions& o, const char* v) { return readLoss(v, o.loss); },
     "what the gradient descends: squared error (default) or cross-entropy; losses shown are squared error"},
    {"-keep_best", nullptr, [](TrainOptions& o, const char*) { return o.keepBest = true; },
     "write the network only after an epoch that lowers the validation loss (the checkpoint every epoch)"},
    {"-lambda", "X", [](TrainOptions& o, const char* v) { return readFloat(v, 0, 1, o.lambda); },
     "weight of the game result in the target (default 0.5)"},
    {"-validation", "X", [](TrainOptions& o, const char* v) { return readFloat(v, 0, 0.9f, o.validationShare); },
     "share of the positions held out (default 0.05)"},
    {"-seed", "N", [](TrainOptions& o, const char* v) { return readU64(v, o.seed); },
     "initial weights, split and shuffles (default 1)"},
    {"-min_ply", "N", [](TrainOptions& o, const char* v) { return readInt(v, 0, 65535, o.filter.minPly); },
     "skip positions before this ply (default 16)"},
    {"-walks", "K", [](TrainOptions& o, const char* v) { return readInt(v, 0, 64, o.walks.perPosition); },
     "add K positions 1 to -walk_plies random plies from each kept one, scored by the hand-crafted evaluation "
     "(default 0)"},
    {"-walk_plies", "N", [](TrainOptions& o, const char* v) { return readInt(v, 1, 16, o.walks.maxPlies); },
     "longest random walk (default 4)"},
    {"-hce_labels", nullptr, [](TrainOptions& o, const char*) { return o.hceLabels = true; },
     "score every position by the hand-crafted evaluation's static score in place of its search score"},
    {"-keep_all", nullptr,
     [](TrainOptions& o, const char*) {
       // This replaces the whole filter with a new value. A -min_ply given before -keep_all is
       // therefore lost, while one given after it still takes effect, because flags apply left to
       // right.
       o.filter = RecordFilter{false, false, false, 0};
       return true;
     },
     "no filter (in check, captures and promotions, mate scores, early plies)"},
};

// The text is parsed at float precision and then widened to double. The bounds are narrowed to
// float as well, so "0.3" arrives as about 0.30000001192 rather than the nearest double to 0.3.
bool readDouble(const char* text, double lo, double hi, double& out) {
  float v;
  if (!readFloat(text, static_cast<float>(lo), static_cast<float>(hi), v)) return false;
  out = v;
  return true;
}

// Unlike the train table, -epochs here accepts 0. The step size, pull and validation share are
// stored as doubles through readDouble.
const Flag<TuneOptions> kTuneFlags[] = {
    {"-data", "FILE", [](TuneOptions& o, const char* v) { o.dataFiles.push_back(v); return true; },
     "data file of the network pipeline (repeatable)"},
    {"-epd", "FILE", [](TuneOptions& o, const char* v) { o.epdFiles.push_back(v); return true; },
     "EPD lines with \"gr\", the side to move's result (repeatable)"},
    {"-out", "FILE", [](TuneOptions& o, const char* v) { o.outFile = v; return true; },
     "params file of the best epoch on the held-out games (default params.txt)"},
    {"-start", "FILE", [](TuneOptions& o, const char* v) { o.startFile = v; return true; },
     "params file to start from (default: the built-in weights)"},
    {"-free_pst", nullptr, [](TuneOptions& o, const char*) { o.selection = kTuneFreePst; return true; },
     "fit only the piece-square values without a fixed default"},
    {"-epochs", "N", [](TuneOptions& o, const char* v) { return readInt(v, 0, kMaxEpochs, o.epochs); },
     "passes over the training positions (default 8)"},
    {"-batch", "N", [](TuneOptions& o, const char* v) { return readInt(v, 1, kMaxBatch, o.batchSize); },
     "positions per step (default 16384)"},
    {"-lr", "X", [](TuneOptions& o, const char* v) { return readDouble(v, 0, 1000, o.adam.lr); },
     "step size in centipawns (default 0.3)"},
    {"-lr_drop", "X", [](TuneOptions& o, const char* v) { return readDouble(v, 0, 1, o.lrDrop); },
     "step-size factor (default 0.5)..."},
    {"-lr_drop_every", "N", [](TuneOptions& o, const char* v) { return readInt(v, 1, kMaxEpochs, o.lrDropEvery); },
     "...applied every N epochs (default 8)"},
    {"-pull", "X", [](TuneOptions& o, const char* v) { return readDouble(v, 0, 1, o.pull); },
     "L2 pull toward the starting weights (default 3e-7)"},
    {"-threads", "N", [](TuneOptions& o, const char* v) { return readInt(v, 1, kMaxThreadsAsked, o.threads); },
     "threads (default: all cores)"},
    {"-validation", "X", [](TuneOptions& o, const char* v) { return readDouble(v, 0, 0.9, o.validationShare); },
     "share of the games held out (default 0.1)"},
    {"-positions", "N", [](TuneOptions& o, const char* v) { return readU64(v, o.maxPositions); },
     "use at most the first N positions (default: all)"},
    {"-seed", "N", [](TuneOptions& o, const char* v) { return readU64(v, o.seed); },
     "split and shuffles (default 1)"},
    {"-min_ply", "N", [](TuneOptions& o, const char* v) { return readInt(v, 0, 65535, o.filter.minPly); },
     "skip data-file positions before this ply (default 16)"},
};

// These are upper bounds for the wdl flags -iterations and -max_score. The lower bound for
// -max_score is given inline as 100.
constexpr int kMaxWdlIterations = 1000000;
constexpr int kMaxWdlScore = 4000;

// For -holdout, 0 is allowed and means no game is held out. Any N from 1 to 1000 holds out every
// N-th game.
const Flag<WdlFitOptions> kWdlFlags[] = {
    {"-data", "FILE", [](WdlFitOptions& o, const char* v) { o.dataFiles.push_back(v); return true; },
     "self-play data file (repeatable; required)"},
    {"-holdout", "N", [](WdlFitOptions& o, const char* v) { return readInt(v, 0, 1000, o.holdoutEvery); },
     "every N-th game is held out for the calibration (default 5; 0: none)"},
    {"-iterations", "N", [](WdlFitOptions& o, const char* v) { return readInt(v, 1, kMaxWdlIterations, o.iterations); },
     "Newton steps at most (default 100)"},
    {"-max_score", "CP", [](WdlFitOptions& o, const char* v) { return readInt(v, 100, kMaxWdlScore, o.maxScore); },
     "positions scored beyond are not fitted (default 2000)"},
    {"-plot", "FILE", [](WdlFitOptions& o, const char* v) { o.plotFile = v; return true; },
     "calibration plot, PNG (default wdl.png)"},
};

// The checkpoint starts empty, and exportCommand refuses to run until -checkpoint fills it. The
// output falls back to nn.bin.
struct ExportOptions {
  std::string checkpointFile, outFile = "nn.bin";
};

const Flag<ExportOptions> kExportFlags[] = {
    {"-checkpoint", "FILE", [](ExportOptions& o, const char* v) { o.checkpointFile = v; return true; },
     "trainer checkpoint (required)"},
    {"-out", "FILE", [](ExportOptions& o, const char* v) { o.outFile = v; return true; },
     "network file to write (default nn.bin)"},
};

// Neither member has a default. averageCommand requires -out and at least two -net entries.
struct AverageOptions {
  std::vector<std::string> networkFiles;
  std::string outFile;
};

// The "all of one topology" rule in the help text is not checked in this file. averageCommand only
// counts the files.
const Flag<AverageOptions> kAverageFlags[] = {
    {"-net", "FILE", [](AverageOptions& o, const char* v) { o.networkFiles.push_back(v); return true; },
     "network file (repeatable; at least two, all of one topology)"},
    {"-out", "FILE", [](AverageOptions& o, const char* v) { o.outFile = v; return true; },
     "network file to write (required)"},
};

// Both paths start empty, and widenCommand requires both of them.
struct WidenOptions {
  std::string networkFile, outFile;
};

const Flag<WidenOptions> kWidenFlags[] = {
    {"-net", "FILE", [](WidenOptions& o, const char* v) { o.networkFile = v; return true; },
     "network file with 896 square inputs (required)"},
    {"-out", "FILE", [](WidenOptions& o, const char* v) { o.outFile = v; return true; },
     "network file with 1792 square inputs to write (required)"},
};

// Unlike datagen's -use_hce, the switch here does not clear a -net already given. It only lifts
// the requirement for one in lossCommand.
const Flag<LossReportOptions> kLossFlags[] = {
    {"-net", "FILE", [](LossReportOptions& o, const char* v) { o.networkFile = v; return true; },
     "network file to measure (this or -use_hce is required)"},
    {"-use_hce", nullptr, [](LossReportOptions& o, const char*) { return o.useHce = true; },
     "measure the hand-crafted evaluation's static score instead"},
    {"-data", "FILE", [](LossReportOptions& o, const char* v) { o.dataFiles.push_back(v); return true; },
     "data file (repeatable; required)"},
    {"-lambda", "X", [](LossReportOptions& o, const char* v) { return readFloat(v, 0, 1, o.lambda); },
     "weight of the game result in the target (default 0.5)"},
    {"-threads", "N", [](LossReportOptions& o, const char* v) { return readInt(v, 1, kMaxThreadsAsked, o.threads); },
     "threads (default: one per core)"},
    {"-min_ply", "N", [](LossReportOptions& o, const char* v) { return readInt(v, 0, 65535, o.filter.minPly); },
     "skip positions before this ply (default 16)"},
};

// N is deduced from the array's size, so every table can be passed directly with no separate
// count.
template <typename Options, size_t N>
void printUsage(const char* command, const Flag<Options> (&flags)[N]) {
  printf("usage: vesk-train %s [flags]\n", command);
  for (const Flag<Options>& f : flags) {
    // The name and its value placeholder are joined into one column, for example "-hard_nodes N",
    // and padded to 22 characters so the help text lines up.
    std::string head = std::string(f.name) + (f.value ? std::string(" ") + f.value : "");
    printf("  %-22s %s\n", head.c_str(), f.help);
  }
}

// True when every argument after the subcommand was understood.
template <typename Options, size_t N>
bool parseFlags(int argc, char** argv, const char* command, const Flag<Options> (&flags)[N], Options& o) {
  // Scanning starts at argv[2], since argv[0] is the program and argv[1] the subcommand already
  // dispatched by run.
  for (int i = 2; i < argc; ++i) {
    const Flag<Options>* found = nullptr;
    // The search is linear and does not stop at a match, so if two rows shared a name the later
    // row would win. The names in each table are distinct.
    for (const Flag<Options>& f : flags)
      if (strcmp(argv[i], f.name) == 0) found = &f;
    if (!found) {
      printf("error: unknown flag %s\n", argv[i]);
      printUsage(command, flags);
      return false;
    }
    // Switches keep value null, and their lambdas ignore the argument.
    const char* value = nullptr;
    if (found->value) {
      // A flag that needs a value but ends the line, such as "datagen -out", is an error rather
      // than being read past the end of argv.
      if (i + 1 >= argc) {
        printf("error: %s needs a value (%s)\n", found->name, found->value);
        return false;
      }
      // The next argument is consumed as the value even when it looks like a flag. For example,
      // "-out -threads" sets the output file to "-threads".
      value = argv[++i];
    }
    // Parsing stops at the first value a lambda refuses. Options already applied stay set, but the
    // caller discards them by returning exit code 2.
    if (!found->apply(o, value)) {
      // Switches have no value, so an empty string is printed in place of null. The usage is
      // printed only for unknown flags, not for bad values.
      printf("error: bad value for %s: %s\n", found->name, value ? value : "");
      return false;
    }
  }
  return true;
}

void printCommands() {
  // This is printed when no subcommand is given or the subcommand is not recognised.
  printf("usage: vesk-train datagen|train|loss|export|average|widen|tune|wdl [flags]   (vesk-train COMMAND -help lists the flags)\n");
}

// False, with the message, when a required file flag was not given.
bool given(const std::string& value, const char* flag) {
  // An empty string counts as missing, so "-out ''" fails just like leaving -out out.
  if (!value.empty()) return true;
  printf("error: %s FILE is required\n", flag);
  return false;
}

// Exit code 2 marks a usage error. Any other exit code comes from runDatagen itself.
int datagenCommand(int argc, char** argv) {
  DatagenOptions o;
  // Flags are parsed before the required check, so an unknown flag is reported even if -out is
  // also missing.
  if (!parseFlags(argc, argv, "datagen", kDatagenFlags, o) || !given(o.outFile, "-out")) return 2;
  return runDatagen(o);
}

int trainCommand(int argc, char** argv) {
  TrainOptions o;
  // No required file is checked at this level. Every train flag has a default or is left to
  // runTraining.
  if (!parseFlags(argc, argv, "train", kTrainFlags, o)) return 2;
  return runTraining(o);
}

int exportCommand(int argc, char** argv) {
  ExportOptions o;
  // Only the checkpoint is required, because outFile already defaults to nn.bin.
  if (!parseFlags(argc, argv, "export", kExportFlags, o) || !given(o.checkpointFile, "-checkpoint")) return 2;
  return runExport(o.checkpointFile, o.outFile);
}

int averageCommand(int argc, char** argv) {
  AverageOptions o;
  if (!parseFlags(argc, argv, "average", kAverageFlags, o) || !given(o.outFile, "-out")) return 2;
  // The count is checked after parsing, so each file must be given with its own repeated -net.
  if (o.networkFiles.size() < 2) {
    printf("error: -net FILE is needed at least twice\n");
    return 2;
  }
  return runAverage(o.networkFiles, o.outFile);
}

int widenCommand(int argc, char** argv) {
  WidenOptions o;
  // The short-circuit order means a parse error is reported alone, and if both files are missing
  // only -net is named.
  if (!parseFlags(argc, argv, "widen", kWidenFlags, o) || !given(o.networkFile, "-net") || !given(o.outFile, "-out"))
    return 2;
  return runWiden(o.networkFile, o.outFile);
}

int lossCommand(int argc, char** argv) {
  LossReportOptions o;
  // The -net check is skipped when -use_hce was given. -data is not checked here.
  if (!parseFlags(argc, argv, "loss", kLossFlags, o) || (!o.useHce && !given(o.networkFile, "-net"))) return 2;
  return runLossReport(o);
}

int tuneCommand(int argc, char** argv) {
  TuneOptions o;
  if (!parseFlags(argc, argv, "tune", kTuneFlags, o)) return 2;
  // Either source of positions satisfies the requirement. Both may be given together.
  if (o.dataFiles.empty() && o.epdFiles.empty()) {
    printf("error: -data FILE or -epd FILE is required\n");
    return 2;
  }
  return runTuning(o);
}

int wdlCommand(int argc, char** argv) {
  WdlFitOptions o;
  if (!parseFlags(argc, argv, "wdl", kWdlFlags, o)) return 2;
  // At least one -data is required. Every other wdl option has a default.
  if (o.dataFiles.empty()) {
    printf("error: -data FILE is required\n");
    return 2;
  }
  return runWdlFit(o);
}

bool asksForHelp(int argc, char** argv) {
  // Help is recognised only when it is the sole argument after the subcommand. "train -help -lr 1"
  // goes on to parseFlags, which reports -help as an unknown flag and prints the usage.
  return argc == 3 && (strcmp(argv[2], "-help") == 0 || strcmp(argv[2], "--help") == 0);
}

int run(int argc, char** argv) {
  // stdout is made line-buffered so each progress or error line appears as soon as it is printed,
  // even when output is piped to a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) {
    printCommands();
    return 2;
  }
  // argc is at least 2 here, so argv[1] exists.
  const std::string command = argv[1];
  const bool help = asksForHelp(argc, argv);
  // The comma operator prints the usage and then returns 0, so asking for help is not treated as
  // an error. Without help, control goes to the subcommand's handler.
  if (command == "datagen") return help ? (printUsage("datagen", kDatagenFlags), 0) : datagenCommand(argc, argv);
  if (command == "train") return help ? (printUsage("train", kTrainFlags), 0) : trainCommand(argc, argv);
  if (command == "tune") return help ? (printUsage("tune", kTuneFlags), 0) : tuneCommand(argc, argv);
  if (command == "wdl") return help ? (printUsage("wdl", kWdlFlags), 0) : wdlCommand(argc, argv);
  if (command == "loss") return help ? (printUsage("loss", kLossFlags), 0) : lossCommand(argc, argv);
  if (command == "export") return help ? (printUsage("export", kExportFlags), 0) : exportCommand(argc, argv);
  if (command == "average") return help ? (printUsage("average", kAverageFlags), 0) : averageCommand(argc, argv);
  if (command == "widen") return help ? (printUsage("widen", kWidenFlags), 0) : widenCommand(argc, argv);
  // An unrecognised subcommand gets the list of commands and exit code 2, just like a missing one.
  printCommands();
  return 2;
}

}  // namespace

}  // namespace train

// The process exit code is whatever run returns: 0 for help, 2 for usage errors, and otherwise the
// subcommand's own result.
int main(int argc, char** argv) { return train::run(argc, argv); }
