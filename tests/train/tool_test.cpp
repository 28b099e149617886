// The vesk-train program: generation that extends and repairs its file and
// reproduces the same games, training and export end to end, and bad input
// refused with a message, a non-zero status and nothing overwritten.
#include <cmath>
#include <filesystem>
#include <memory>

#include "eval/nn.h"
#include "lossplot.h"
#include "network.h"
#include "train_test_util.h"
#include "trainer.h"

using namespace train;

namespace {

// Every datagen run in these tests shares these settings, so files made by one run are accepted
// when a later run extends them. The order matters: index 2 holds the soft node value "150", which
// the refusal test overwrites in place.
const std::vector<std::string> kDatagenFlags = {"datagen", "-soft_nodes", "150", "-hash", "1", "-seed", "3"};

// Appends output, game count and thread count after the shared flags; for example datagen("d.bin",
// 1, 1) ends with "-out", "d.bin", "-games", "1", "-threads", "1".
std::vector<std::string> datagen(const std::string& out, int games, int threads) {
  std::vector<std::string> args = kDatagenFlags;
  args.insert(args.end(), {"-out", out, "-games", std::to_string(games), "-threads", std::to_string(threads)});
  return args;
}

// The scan is filled through the reference so callers can check its game and damaged-chunk counts.
// A status other than kDataOk is a non-fatal failure, and whatever records were read are still
// returned.
std::vector<PackedRecord> recordsOf(const std::string& path, DataScan& scan) {
  std::vector<PackedRecord> records;
  EXPECT_EQ(readDataFile(path, scan, &records), kDataOk) << path;
  return records;
}

// Counts newline bytes, so a last line without a trailing newline is not counted; a header and two
// epoch lines give 3.
int countLines(const std::string& path) {
  const std::string text = traintest::fileBytes(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ToolDatagen, ExtendsAndRepairsItsFileWithTheSameGames) {
  testutil::TempDir dir;
  std::string out;
  // Three games in one go, with two workers.
  ASSERT_EQ(traintest::runTool(datagen("whole.bin", 3, 2), dir.path(), out), 0) << out;
  // The W/D/L tally appears in the output only when the games are played and reported.
  EXPECT_NE(out.find("W/D/L"), std::string::npos) << out;
  DataScan whole;
  // The three-game, two-worker file is the reference the later runs must match record for record.
  const std::vector<PackedRecord> expected = recordsOf(dir.file("whole.bin"), whole);
  EXPECT_EQ(whole.games, 3u);

  // Two games, then on to three: the same records.
  ASSERT_EQ(traintest::runTool(datagen("parts.bin", 2, 1), dir.path(), out), 0) << out;
  DataScan scan;
  EXPECT_EQ(recordsOf(dir.file("parts.bin"), scan).size() > 0, true);
  EXPECT_EQ(scan.games, 2u);
  // Asking for three games on a file that already holds two plays only the third; the result must
  // equal the single run, so records depend neither on thread count nor on how the run is split.
  ASSERT_EQ(traintest::runTool(datagen("parts.bin", 3, 1), dir.path(), out), 0) << out;
  EXPECT_NE(out.find("going on after game 2"), std::string::npos) << out;
  EXPECT_TRUE(traintest::sameRecords(recordsOf(dir.file("parts.bin"), scan), expected));

  // A run killed inside a chunk: the cut chunk is dropped and played again.
  const std::string bytes = traintest::fileBytes(dir.file("parts.bin"));
  // Dropping the last 100 bytes leaves the final chunk incomplete.
  traintest::writeBytes(dir.file("parts.bin"), bytes.substr(0, bytes.size() - 100));
  ASSERT_EQ(traintest::runTool(datagen("parts.bin", 3, 2), dir.path(), out), 0) << out;
  EXPECT_NE(out.find("dropping"), std::string::npos) << out;
  EXPECT_TRUE(traintest::sameRecords(recordsOf(dir.file("parts.bin"), scan), expected));
  // After the repair the scan finds no damaged chunk, so the cut chunk was replaced, not kept
  // beside the new one.
  EXPECT_EQ(scan.damagedChunks, 0u);
}

TEST(ToolDatagen, RefusesFilesMadeOtherwiseAndLeavesThemAlone) {
  testutil::TempDir dir;
  std::string out;
  ASSERT_EQ(traintest::runTool(datagen("d.bin", 1, 1), dir.path(), out), 0) << out;
  const std::string before = traintest::fileBytes(dir.file("d.bin"));
  std::vector<std::string> other = datagen("d.bin", 2, 1);
  // Index 2 is the "150" after -soft_nodes, so only the soft node limit differs from the file's
  // own settings.
  other[2] = "300";  // another soft node limit
  // Status 1 marks a refused file. Status 2, seen below, marks an option value rejected on its
  // own.
  EXPECT_EQ(traintest::runTool(other, dir.path(), out), 1);
  EXPECT_NE(out.find("other settings (soft_nodes hard_nodes)"), std::string::npos) << out;
  EXPECT_EQ(traintest::fileBytes(dir.file("d.bin")), before);
  other = datagen("d.bin", 2, 1);
  other.insert(other.end(), {"-random_moves", "0.05"});
  EXPECT_EQ(traintest::runTool(other, dir.path(), out), 1);
  EXPECT_NE(out.find("other settings (random_moves)"), std::string::npos) << out;
  EXPECT_EQ(traintest::fileBytes(dir.file("d.bin")), before);
  // A random move share of 0.9 is rejected as a bad value, with no existing file involved.
  EXPECT_EQ(traintest::runTool({"datagen", "-out", "x.bin", "-random_moves", "0.9"}, dir.path(), out), 2);

  traintest::writeBytes(dir.file("notes.txt"), "some text that is not ours\n");
  EXPECT_EQ(traintest::runTool(datagen("notes.txt", 1, 1), dir.path(), out), 1);
  EXPECT_NE(out.find("not a Vesk training data file"), std::string::npos) << out;
  EXPECT_EQ(traintest::fileBytes(dir.file("notes.txt")), "some text that is not ours\n");

  // A network that cannot be loaded stops the run before the output file is created.
  EXPECT_EQ(traintest::runTool({"datagen", "-out", "x.bin", "-net", "missing.bin"}, dir.path(), out), 1);
  EXPECT_NE(out.find("missing.bin"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.bin")));
  EXPECT_EQ(traintest::runTool({"datagen", "-out", "x.bin", "-soft_nodes", "many"}, dir.path(), out), 2);
  EXPECT_NE(out.find("bad value for -soft_nodes"), std::string::npos) << out;
}

// The suite generates data.bin once, in a directory shared by every ToolTrain test. Files such as
// keep.bin and other.bin are rewritten by each test that uses them, so no test depends on another
// having run.
class ToolTrain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string out;
    ASSERT_EQ(traintest::runTool(datagen("data.bin", 3, 2), dir().path(), out), 0) << out;
  }
  // The function-local static is created on first use and destroyed at program exit, so the
  // directory outlives each test.
  static testutil::TempDir& dir() {
    static testutil::TempDir d;
    return d;
  }
  static std::string file(const std::string& name) { return dir().file(name); }
  // The fixed prefix sets the hidden sizes 8 and 4, which the load check below expects. Caller
  // arguments come after it.
  static std::vector<std::string> train(std::vector<std::string> extra) {
    std::vector<std::string> args = {"train", "-hidden1", "8", "-hidden2", "4", "-batch", "64", "-threads", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_F(ToolTrain, TrainsExportsAndGoesOnFromItsCheckpoint) {
  std::string out;
  ASSERT_EQ(traintest::runTool(train({"-data", "data.bin", "-out", "net.bin", "-epochs", "2"}), dir().path(), out), 0)
      << out;
  EXPECT_NE(out.find("epoch 2  train loss"), std::string::npos) << out;
  EXPECT_NE(out.find("validation loss"), std::string::npos) << out;
  EXPECT_EQ(countLines(file("net.bin.csv")), 3) << "a header and one line per epoch";
  std::string why;
  // The engine's own loader is expected to return 1 for the exported file, with the reason
  // reported on failure.
  ASSERT_EQ(eval::load_network(file("net.bin"), &why), 1) << why;
  EXPECT_EQ(eval::networks[0].H1, 8);
  EXPECT_EQ(eval::networks[0].L, 2);
  // Leaves the engine with no network loaded for the tests that follow.
  eval::unloadNetworks();

  // Exporting from the checkpoint must reproduce the training run's network byte for byte.
  ASSERT_EQ(traintest::runTool({"export", "-checkpoint", "net.bin.ckpt", "-out", "exported.bin"}, dir().path(), out), 0)
      << out;
  EXPECT_EQ(traintest::fileBytes(file("exported.bin")), traintest::fileBytes(file("net.bin")));

  // With -epochs 3 and a checkpoint taken after epoch 2, only epoch 3 runs. Epoch 1 must not be
  // repeated, and the CSV grows to a header plus three lines.
  ASSERT_EQ(traintest::runTool(train({"-data", "data.bin", "-out", "net.bin", "-epochs", "3", "-resume", "net.bin.ckpt"}),
                               dir().path(), out),
            0)
      << out;
  EXPECT_NE(out.find("resuming from net.bin.ckpt after epoch 2"), std::string::npos) << out;
  EXPECT_NE(out.find("epoch 3  train loss"), std::string::npos) << out;
  EXPECT_EQ(out.find("epoch 1  train loss"), std::string::npos) << out;
  EXPECT_EQ(countLines(file("net.bin.csv")), 4);
  // The first 8 bytes are the standard PNG signature.
  EXPECT_EQ(traintest::fileBytes(file("net.bin.png")).substr(0, 8), "\x89PNG\r\n\x1a\n") << "the loss plot";
}

// With -keep_best the network file is the epoch of lowest validation loss:
// the same bytes as that epoch's network in a run that writes every epoch.
TEST_F(ToolTrain, KeepBestWritesTheEpochOfLowestValidationLoss) {
  const std::vector<std::string> common = {"-data", "data.bin", "-lr", "0.05", "-validation", "0.3"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    return train(args);
  };
  std::string out;
  std::vector<std::string> epochNets;
  // Each pass resumes from the previous checkpoint and trains one more epoch, so epochNets[e - 1]
  // holds the network after epoch e.
  for (int epoch = 1; epoch <= 4; ++epoch) {
    std::vector<std::string> extra = {"-out", "each.bin", "-epochs", std::to_string(epoch)};
    if (epoch > 1) extra.insert(extra.end(), {"-resume", "each.bin.ckpt"});
    ASSERT_EQ(traintest::runTool(with(extra), dir().path(), out), 0) << out;
    epochNets.push_back(traintest::fileBytes(file("each.bin")));
  }
  ASSERT_EQ(traintest::runTool(with({"-out", "best.bin", "-epochs", "4", "-keep_best"}), dir().path(), out), 0) << out;
  // The CSV's validation column picks the epoch.
  FILE* csv = fopen(file("best.bin.csv").c_str(), "r");
  ASSERT_NE(csv, nullptr);
  char line[256];
  int bestEpoch = 0;
  double best = 1e9;
  // The header line fails sscanf and is skipped. The strict < keeps the earliest epoch on a tie;
  // for validation losses 0.031, 0.029, 0.030 and 0.032, bestEpoch is 2.
  while (fgets(line, sizeof line, csv)) {
    int epoch;
    double train, valid;
    if (sscanf(line, "%d,%lf,%lf", &epoch, &train, &valid) == 3 && valid < best) best = valid, bestEpoch = epoch;
  }
  fclose(csv);
  ASSERT_GE(bestEpoch, 1);
  EXPECT_LT(bestEpoch, 4) << "at this learning rate a later epoch should overfit, or the case proves little";
  // The network kept with -keep_best must equal the per-epoch network of that epoch; for bestEpoch
  // 2 that is epochNets[1].
  EXPECT_EQ(traintest::fileBytes(file("best.bin")), epochNets[static_cast<size_t>(bestEpoch - 1)]) << "epoch " << bestEpoch;
}

// The report's squared error is the trainer's own mean loss over the
// filtered positions; a file that is no network is refused.
TEST_F(ToolTrain, LossReportMeasuresANetworkOnGivenData) {
  std::string out;
  ASSERT_EQ(traintest::runTool(train({"-data", "data.bin", "-out", "measured.bin", "-epochs", "1"}), dir().path(), out), 0)
      << out;
  ASSERT_EQ(traintest::runTool({"loss", "-net", "measured.bin", "-data", "data.bin", "-lambda", "0.3"}, dir().path(), out), 0)
      << out;
  DataScan scan;
  std::vector<PackedRecord> all, kept;
  // Rebuilds the positions the tool measures: all records passed through the default filter.
  ASSERT_EQ(readDataFile(file("data.bin"), scan, &all), kDataOk);
  for (const PackedRecord& r : all)
    if (keepRecord(r, RecordFilter{})) kept.push_back(r);
  Network net;
  std::string why;
  ASSERT_EQ(readNetworkFile(file("measured.bin"), nullptr, net, why), 0) << why;
  // The indices cover every kept position once, in file order.
  std::vector<uint32_t> idx(kept.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint32_t>(i);
  // The expected text must match the tool's output to six decimals. The buffer holds the whole
  // formatted line.
  char expected[96];
  snprintf(expected, sizeof expected, "on %zu positions, lambda 0.30: squared error %.6f", kept.size(),
           meanLoss(net, kept, idx.data(), idx.size(), 0.3f, 1));
  EXPECT_NE(out.find(expected), std::string::npos) << out << "\nexpected: " << expected;

  // -use_hce: the hand-crafted static score through the same logistic.
  ASSERT_TRUE(traintest::setUpEngineOnce());
  ASSERT_EQ(traintest::runTool({"loss", "-use_hce", "-data", "data.bin", "-lambda", "0.3", "-threads", "1"}, dir().path(), out),
            0)
      << out;
  auto st = std::make_unique<eval::EvalState>();
  // Caches are off so each static score is computed afresh for its own position.
  st->useCaches = false;
  double squared = 0;
  for (const PackedRecord& r : kept) {
    board::Position pos{};
    ASSERT_TRUE(unpackPosition(r, pos));
    // Maps the static score to a win probability; a score of 100 gives R = 0.6 and P ≈ 0.646.
    const float R = 0.006f * static_cast<float>(eval::evaluate(pos, *st, 2, false, 0));
    const double P = 1.0f / (1.0f + std::exp(-R));
    // targetOf blends the game result and the recorded score with lambda 0.3, as the tool does.
    const double e = P - targetOf(r, 0.3f);
    squared += e * e;
  }
  snprintf(expected, sizeof expected, "hand-crafted evaluation on %zu positions, lambda 0.30: squared error %.6f",
           kept.size(), squared / static_cast<double>(kept.size()));
  EXPECT_NE(out.find(expected), std::string::npos) << out << "\nexpected: " << expected;

  // A four-byte text file is refused with status 1 and an error line.
  traintest::writeBytes(file("not-a-net.bin"), "text");
  EXPECT_EQ(traintest::runTool({"loss", "-net", "not-a-net.bin", "-data", "data.bin"}, dir().path(), out), 1);
  EXPECT_NE(out.find("error:"), std::string::npos) << out;
  // With neither -net nor -use_hce there is nothing to measure, and the status is 2.
  EXPECT_EQ(traintest::runTool({"loss", "-data", "data.bin"}, dir().path(), out), 2);
}

TEST(LossPlot, DrawsFromTheCsvAndRefusesOneWithoutEpochs) {
  testutil::TempDir dir;
  traintest::writeBytes(dir.file("empty.csv"), "epoch,train_loss,validation_loss\n");
  // A CSV with only its header has no epoch to draw, so no image is written.
  EXPECT_FALSE(train::plotLossCsv(dir.file("empty.csv"), dir.file("empty.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("empty.png")));
  traintest::writeBytes(dir.file("run.csv"), "epoch,train_loss,validation_loss\n1,0.03,0.032\n2,0.02,0.025\n");
  ASSERT_TRUE(train::plotLossCsv(dir.file("run.csv"), dir.file("run.png")));
  const std::string png = traintest::fileBytes(dir.file("run.png"));
  // At least 24 bytes are needed to read the width and height at offsets 16 and 20.
  ASSERT_GT(png.size(), 24u);
  // IHDR: width and height, big-endian, after the signature and chunk header.
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) | static_cast<uint8_t>(png[at + 3]);
  };
  // The chunk type follows the 8-byte signature and the 4-byte chunk length.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 640u);
  EXPECT_EQ(be32(20), 360u);
}

TEST_F(ToolTrain, BadDataAndWrongTopologyChangeNothing) {
  // A sentinel output: every refused run below must leave these bytes in place.
  traintest::writeBytes(file("keep.bin"), "the previous network");
  traintest::writeBytes(file("empty.bin"), "");
  traintest::writeBytes(file("garbage.bin"), std::string(4000, '\x5a'));
  const std::string data = traintest::fileBytes(file("data.bin"));
  // A whole data header and chunk header, followed by only 100 bytes of chunk data, so no chunk is
  // complete.
  traintest::writeBytes(file("cut.bin"), data.substr(0, sizeof(DataHeader) + sizeof(ChunkHeader) + 100));
  traintest::writeBytes(file("headerless.bin"), data.substr(0, 30));
  Network small;
  // A 16 x 4 network, while the fixture's prefix asks for 8 and 4 hidden units, so resuming from
  // it must be refused.
  initNetwork(small, Topology{896, 42, 16, 4, 2}, 1);
  std::string why;
  ASSERT_EQ(writeNetworkFile(file("other.bin"), small, why), 0) << why;

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-data", "missing.bin"}, "missing.bin cannot be opened"},
      {{"-data", "empty.bin"}, "empty.bin is empty"},
      {{"-data", "garbage.bin"}, "garbage.bin is not a Vesk training data file"},
      {{"-data", "headerless.bin"}, "headerless.bin is not a Vesk training data file"},
      {{"-data", "cut.bin"}, "cut.bin holds no whole chunk"},
      {{"-data", "data.bin", "-data", "empty.bin"}, "empty.bin is empty"},
      {{"-data", "data.bin", "-resume", "other.bin"}, "16 x 4 hidden"},
      {{"-data", "data.bin", "-resume", "garbage.bin"}, "cannot resume"},
      {{"-data", "data.bin", "-inputs", "900"}, "896 or 1792"},
      {{"-data", "data.bin", "-lr", "fast"}, "bad value for -lr"},
  };
  // Each case adds -out keep.bin, so a failure must also leave no checkpoint or CSV beside the
  // sentinel.
  for (const Case& c : cases) {
    std::vector<std::string> extra = c.args;
    extra.insert(extra.end(), {"-out", "keep.bin"});
    std::string out;
    EXPECT_NE(traintest::runTool(train(extra), dir().path(), out), 0) << c.message;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(traintest::fileBytes(file("keep.bin")), "the previous network") << c.message;
    EXPECT_FALSE(std::filesystem::exists(file("keep.bin.ckpt"))) << c.message;
    EXPECT_FALSE(std::filesystem::exists(file("keep.bin.csv"))) << c.message;
  }
}

TEST_F(ToolTrain, AverageIsTheMeanOfEachWeightAndRefusesMixedTopologies) {
  Network a, b, other;
  // a and b share a topology but differ by seed. other differs only in its first hidden width, 8
  // against 16.
  initNetwork(a, Topology{896, 42, 16, 4, 2}, 1);
  initNetwork(b, Topology{896, 42, 16, 4, 2}, 2);
  initNetwork(other, Topology{896, 42, 8, 4, 2}, 3);
  std::string why, out;
  ASSERT_EQ(writeNetworkFile(file("a.bin"), a, why), 0) << why;
  ASSERT_EQ(writeNetworkFile(file("b.bin"), b, why), 0) << why;
  ASSERT_EQ(writeNetworkFile(file("other.bin"), other, why), 0) << why;

  ASSERT_EQ(traintest::runTool({"average", "-net", "a.bin", "-net", "b.bin", "-out", "mean.bin"}, dir().path(), out), 0)
      << out;
  Network mean;
  // Reading with a's topology also confirms that the average kept the shape of its inputs.
  ASSERT_EQ(readNetworkFile(file("mean.bin"), &a.top, mean, why), 0) << why;
  ASSERT_EQ(mean.p.size(), a.p.size());
  // Every float, weights and constants alike, is the plain mean of the two inputs.
  for (size_t k = 0; k < a.p.size(); ++k) ASSERT_FLOAT_EQ(mean.p[k], (a.p[k] + b.p[k]) / 2) << k;

  traintest::writeBytes(file("keep.bin"), "the previous network");
  // Mixed topologies, a missing input and a single input are each refused, with the sentinel left
  // as it was.
  const std::vector<std::string> bad[] = {
      {"average", "-net", "a.bin", "-net", "other.bin", "-out", "keep.bin"},
      {"average", "-net", "a.bin", "-net", "missing.bin", "-out", "keep.bin"},
      {"average", "-net", "a.bin", "-out", "keep.bin"},
  };
  for (const auto& args : bad) {
    EXPECT_NE(traintest::runTool(args, dir().path(), out), 0) << args[3];
    EXPECT_EQ(traintest::fileBytes(file("keep.bin")), "the previous network") << out;
  }
}

}  // namespace
