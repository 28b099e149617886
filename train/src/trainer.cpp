/*
 * Drives training and the tools around it. runTraining checks the options, loads and filters
 * records with a whole-game validation split, picks the starting state (checkpoint, network
 * weights or fresh weights), then runs epochs. Each epoch shuffles the training indices and calls
 * trainStep per batch, which spreads samples over threads into per-thread gradient buffers, meets
 * at a barrier, and lets each thread apply Adam to its own slice of the weights. After each epoch
 * the network, a checkpoint and a CSV line are saved. runLossReport, runExport, runAverage and
 * runWiden reuse the same loaders to measure, convert, average or widen networks.
 */
#include "trainer.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "eval/eval.h"
#include "platform/platform.h"
#include "lossplot.h"
#include "parallel.h"
#include "selfplay.h"
#include "walks.h"

namespace train {

using namespace board;

namespace {

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Adam on the floats [begin, end) with the summed gradients, which are
// cleared for the next step.
void adamUpdate(Checkpoint& c, GradientBuffers& g, size_t begin, size_t end, const AdamSettings& s) {
  // trainStep increments c.step before any update, so t is at least 1 and both corrections stay
  // above zero. With beta1 0.9, the first step divides m by 0.1, undoing the moments' zero start.
  const double t = static_cast<double>(c.step);
  const float correction1 = static_cast<float>(1 - std::pow(static_cast<double>(s.beta1), t));
  const float correction2 = static_cast<float>(1 - std::pow(static_cast<double>(s.beta2), t));
  float* p = c.net.p.data();
  for (size_t i = begin; i < end; ++i) {
    float grad = 0;
    // Each float's gradient is the sum over all thread buffers. Zeroing each entry as it is
    // consumed readies the buffers for the next batch without a separate clearing pass.
    for (auto& buffer : g.perThread) {
      grad += buffer[i];
      buffer[i] = 0;
    }
    c.m[i] = s.beta1 * c.m[i] + (1 - s.beta1) * grad;
    c.v[i] = s.beta2 * c.v[i] + (1 - s.beta2) * grad * grad;
    const float step = (c.m[i] / correction1) / (std::sqrt(c.v[i] / correction2) + s.epsilon);
    // Weight decay is added to the normalised Adam step, so it scales with lr but not with the
    // moments; the result is then clamped to plus or minus clip.
    p[i] -= s.lr * (step + s.weightDecay * p[i]);
    p[i] = std::clamp(p[i], -s.clip, s.clip);
  }
}

// ---------------------------------------------------------------- the run

void shuffle(std::vector<uint32_t>& v, uint64_t seed) {
  Rng rng{seed};
  // Fisher-Yates from the end: slot i - 1 swaps with a random index below i, and the draws depend
  // only on seed, so the same seed repeats the order.
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.next() % i]);
}

// The starting state: a checkpoint, a network file's weights, or fresh weights.
bool startingPoint(const TrainOptions& o, Checkpoint& c) {
  std::string why;
  // Fresh and network-file starts fall through to zeroed Adam moments and counters. Only a
  // checkpoint returns early and keeps its moments, epoch and step.
  if (o.resumeFile.empty()) {
    initNetwork(c.net, o.top, o.seed);
  } else if (isCheckpointFile(o.resumeFile)) {
    if (readCheckpoint(o.resumeFile, &o.top, c, why) != 0) {
      printf("error: cannot resume: %s\n", why.c_str());
      return false;
    }
    printf("resuming from %s after epoch %d\n", o.resumeFile.c_str(), c.epoch);
    return true;
  } else if (readNetworkFile(o.resumeFile, &o.top, c.net, why) != 0) {
    printf("error: cannot resume: %s\n", why.c_str());
    return false;
  } else {
    printf("starting from the weights of %s\n", o.resumeFile.c_str());
  }
  c.m.assign(c.net.p.size(), 0.0f);
  c.v.assign(c.net.p.size(), 0.0f);
  c.epoch = 0;
  c.step = 0;
  return true;
}

// An output that cannot be written should fail before the first epoch, not after it.
bool writable(const std::string& path) {
  // Creating and removing path + ".tmp" probes the same name writeFileAtomically later uses,
  // without touching an existing output file.
  const std::string probe = path + ".tmp";
  FILE* f = fopen(probe.c_str(), "wb");
  if (!f) {
    printf("error: cannot write %s\n", path.c_str());
    return false;
  }
  fclose(f);
  remove(probe.c_str());
  return true;
}

struct EpochResult {
  double trainLoss, validLoss, positionsPerSecond, seconds;
};

EpochResult runEpoch(const TrainOptions& o, const Dataset& d, Checkpoint& c, GradientBuffers& g,
                     const AdamSettings& adam) {
  std::vector<uint32_t> order = d.trainIndices;
  // Mixing epoch + 1 into the seed gives each epoch its own order. Because the order depends only
  // on the epoch number, a resumed run draws the order the interrupted run would have drawn.
  shuffle(order, o.seed ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(c.epoch + 1)));
  // epochPositions caps each epoch at a prefix of the shuffled order; 0 means all training
  // positions.
  const size_t total = o.epochPositions ? std::min<size_t>(order.size(), o.epochPositions) : order.size();
  const double start = platform::nowSeconds();
  double nextReport = start + o.progressSeconds, lossSum = 0;
  size_t done = 0;
  while (done < total) {
    const size_t n = std::min<size_t>(static_cast<size_t>(o.batchSize), total - done);
    // trainStep returns the batch mean, so it is weighted by n to keep lossSum a per-position
    // total. For example, 1000 positions with batch 300 run batches of 300, 300, 300 and 100, and
    // the last counts for 100.
    lossSum += trainStep(c, d.records, order.data() + done, n, o.lambda, adam, g, o.loss) * static_cast<double>(n);
    done += n;
    // No report follows the final batch, which the epoch summary covers. nextReport advances by
    // fixed steps from the start time.
    if (platform::nowSeconds() >= nextReport && done < total) {
      const double s = platform::nowSeconds() - start;
      printf("  epoch %d: %.0f%%  train loss %.6f  %.0f pos/s\n", c.epoch + 1, 100.0 * done / total, lossSum / done,
             done / s);
      fflush(stdout);
      nextReport += o.progressSeconds;
    }
  }
  const double seconds = platform::nowSeconds() - start;
  const int threads = static_cast<int>(g.perThread.size());
  // Validation uses as many threads as there are gradient buffers. With no held-out positions, the
  // validation loss is reported as 0.
  const double valid = d.validIndices.empty() ? 0 : meanLoss(c.net, d.records, d.validIndices.data(),
                                                             d.validIndices.size(), o.lambda, threads);
  // The epoch counter advances only after training and validation, so a checkpoint saved
  // afterwards records this epoch as done.
  ++c.epoch;
  return {total ? lossSum / total : 0, valid, seconds > 0 ? total / seconds : 0, seconds};
}

// Network file, checkpoint and CSV line after an epoch; false when one cannot be written.
bool saveEpoch(const TrainOptions& o, const std::string& checkpoint, FILE* csv, const Checkpoint& c,
               const EpochResult& e, float lr, bool writeNetwork) {
  std::string why;
  // The || short-circuits: when the network file fails, the checkpoint is not attempted and no CSV
  // line is written.
  if ((writeNetwork && writeNetworkFile(o.outFile, c.net, why) != 0) || writeCheckpoint(checkpoint, c, why) != 0) {
    printf("error: %s\n", why.c_str());
    return false;
  }
  fprintf(csv, "%d,%.8f,%.8f,%.8g,%.0f,%.2f\n", c.epoch, e.trainLoss, e.validLoss, lr, e.positionsPerSecond,
          e.seconds);
  fflush(csv);
  return true;
}

// The lowest validation loss of a loss CSV (infinity when it has none), so
// that a resumed run keeps the best epoch of the run before.
double bestValidationLoss(const std::string& csvPath) {
  double best = INFINITY;
  FILE* f = fopen(csvPath.c_str(), "r");
  if (!f) return best;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    int epoch;
    double train, valid;
    // The CSV header, lines without three parsable numbers, and non-finite validation losses are
    // all skipped.
    if (sscanf(line, "%d,%lf,%lf", &epoch, &train, &valid) == 3 && std::isfinite(valid)) best = std::min(best, valid);
  }
  fclose(f);
  return best;
}

// Replaces every record's search score by the hand-crafted evaluation's
// static score (side to move's view, clamped into the record's range).
bool relabelByHce(std::vector<PackedRecord>& records, int threadsAsked) {
  std::string why;
  // The engine must be set up before evaluate runs. Each thread gets its own EvalState with caches
  // off and rewrites only the records from sliceStart(t) to sliceStart(t + 1); records that do not
  // unpack keep their search score.
  if (setUpEngine("", why) != 0) {
    printf("error: %s\n", why.c_str());
    return false;
  }
  const int n = threadsFor(threadsAsked);
  onThreads(n, [&](int t) {
    auto st = std::make_unique<eval::EvalState>();
    st->useCaches = false;
    Position pos{};
    for (size_t i = sliceStart(records.size(), t, n); i < sliceStart(records.size(), t + 1, n); ++i)
      if (unpackPosition(records[i], pos))
        records[i].score = static_cast<int16_t>(std::clamp(eval::evaluate(pos, *st, 2, false, 0), -32000, 32000));
  });
  printf("%llu positions scored by the hand-crafted evaluation\n", static_cast<unsigned long long>(records.size()));
  return true;
}

// Random walks from the training and the validation positions, each kept on
// its own side of the split.
bool addWalks(const TrainOptions& o, Dataset& d) {
  std::string why;
  if (setUpEngine("", why) != 0) {
    printf("error: %s\n", why.c_str());
    return false;
  }
  WalkSettings s = o.walks;
  s.seed = o.seed;
  s.threads = o.threads;
  const size_t train = addHceWalks(d.records, d.trainIndices, s);
  // The validation walks start from a seed mixed with a different constant, so they do not reuse
  // the training walks' seed.
  s.seed = o.seed ^ 0x5DEECE66Dull;
  const size_t valid = addHceWalks(d.records, d.validIndices, s);
  printf("%llu random-walk positions scored by the hand-crafted evaluation (%llu held out)\n",
         static_cast<unsigned long long>(train + valid), static_cast<unsigned long long>(valid));
  return true;
}

}  // namespace

// Reads every data file and keeps the records the filter passes; false
// after saying why when a file cannot be used or nothing is left.
bool loadTrainingData(const TrainOptions& o, Dataset& d) {
  std::vector<PackedRecord> all;
  for (const std::string& path : o.dataFiles) {
    DataScan scan;
    const size_t before = all.size();
    // Each file must read cleanly and add at least one record; the first file that fails ends the
    // load with false.
    const int status = readDataFile(path, scan, &all);
    if (status != kDataOk) {
      printf("error: %s %s\n", path.c_str(), dataStatusText(status));
      return false;
    }
    for (const std::string& n : scan.notes) printf("warning: %s: %s\n", path.c_str(), n.c_str());
    if (all.size() == before) {
      printf("error: %s holds no whole chunk of positions\n", path.c_str());
      return false;
    }
    printf("%s: %llu positions in %llu games\n", path.c_str(), static_cast<unsigned long long>(scan.records),
           static_cast<unsigned long long>(scan.games));
  }
  // Whole games are held out, so that validation measures positions of
  // games the net has not seen.
  Position pos{};
  uint64_t unsound = 0, games = 0, heldGames = 0;
  std::vector<uint8_t> held;
  int lastPly = -1;
  bool holdThisGame = false;
  for (const PackedRecord& r : all) {
    // Game boundaries come from startsGame with the previous record's ply. Every record advances
    // them, filtered or not, so game numbering and the held-out choice do not depend on the
    // filter.
    if (startsGame(r, lastPly)) {
      ++games;
      // The choice is made once per game from its running number, the seed and the share, and
      // applies to all of that game's records.
      holdThisGame = o.validationShare > 0 && heldOutGame(games, o.seed, o.validationShare);
      heldGames += holdThisGame;
    }
    lastPly = r.ply;
    if (!keepRecord(r, o.filter)) continue;
    if (!unpackPosition(r, pos)) {
      ++unsound;
      continue;
    }
    d.records.push_back(r);
    held.push_back(holdThisGame);
  }
  if (unsound) printf("warning: %llu records hold no sound position; skipped\n", static_cast<unsigned long long>(unsound));
  printf("%llu of %llu positions pass the filter\n", static_cast<unsigned long long>(d.records.size()),
         static_cast<unsigned long long>(all.size()));
  // At least two records are needed so that the fallback split below can put one on each side.
  if (d.records.size() < 2) {
    printf("error: too few positions to train on\n");
    return false;
  }
  // Relabelling runs before the indices are built, so training and validation records alike get
  // the hand-crafted scores.
  if (o.hceLabels && !relabelByHce(d.records, o.threads)) return false;
  for (size_t i = 0; i < d.records.size(); ++i) (held[i] ? d.validIndices : d.trainIndices).push_back(static_cast<uint32_t>(i));
  if (o.validationShare > 0 && (d.validIndices.empty() || d.trainIndices.empty())) {
    // Too few games to split them: hold out single positions instead.
    std::vector<uint32_t> order(d.records.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    shuffle(order, o.seed);
    // The rounded share is clamped to 1 through size - 1 so that both sides are non-empty. For
    // example, 10 positions at share 0.05 give llround(0.5) = 1 held out, and at share 1.0 the
    // clamp keeps 9 held out and 1 for training.
    size_t valid = static_cast<size_t>(std::llround(o.validationShare * static_cast<double>(order.size())));
    valid = std::clamp<size_t>(valid, 1, order.size() - 1);
    d.validIndices.assign(order.begin(), order.begin() + static_cast<long>(valid));
    d.trainIndices.assign(order.begin() + static_cast<long>(valid), order.end());
    printf("note: %llu games are too few to hold out whole ones; single positions held out\n",
           static_cast<unsigned long long>(games));
  } else {
    printf("%llu games, %llu of them held out\n", static_cast<unsigned long long>(games),
           static_cast<unsigned long long>(heldGames));
  }
  if (o.walks.perPosition > 0 && !addWalks(o, d)) return false;
  return true;
}

bool keepRecord(const PackedRecord& r, const RecordFilter& f) {
  // Each skip flag is optional; the minimum ply applies to every record.
  if (f.skipInCheck && (r.flags & kFlagInCheck)) return false;
  if (f.skipTactical && (r.flags & (kFlagCapture | kFlagPromotion))) return false;
  if (f.skipMate && (r.flags & kFlagMateScore)) return false;
  return r.ply >= f.minPly;
}

float targetOf(const PackedRecord& r, float lambda) {
  // The search score becomes a probability through sigmoid(kScoreToLogit x score). With a game
  // result, lambda blends it with resultForMover: lambda 0.25, a result term of 1 and a score
  // probability of 0.6 give 0.25 + 0.75 x 0.6 = 0.7.
  const float fromScore = sigmoid(kScoreToLogit * static_cast<float>(r.score));
  if (r.result == kNoResult) return fromScore;
  return lambda * resultForMover(r) + (1 - lambda) * fromScore;
}

bool prepareSample(const PackedRecord& r, int squareInputs, float lambda, Sample& s) {
  Position pos{};
  if (!unpackPosition(r, pos)) return false;
  // Features are built for the network's square-input count, so narrow and wide nets each get
  // their own inputs. A record that does not unpack leaves s unchanged and returns false.
  s.count = eval::buildFeatureList(pos, squareInputs, s.features);
  s.phase = eval::networkPhase(pos);
  s.target = targetOf(r, lambda);
  return true;
}

double sampleLoss(const Network& net, const PackedRecord& r, float lambda, float gradScale, float* grad,
                  LossKind loss) {
  Sample s;
  Activations a;
  // A record that does not unpack adds no gradient and 0 loss, yet the callers still count it in
  // their divisor.
  if (!prepareSample(r, net.top.G, lambda, s)) return 0;
  const float P = sigmoid(forward(net, s.features, s.count, s.phase, a));
  const float error = P - s.target;
  if (grad) {
    // d/dR of the cross-entropy is P - target: no sigmoid slope to vanish
    // on decided positions.
    const float dR = loss == kCrossEntropy ? error : 2 * error * P * (1 - P);
    backward(net, s.features, s.count, s.phase, a, dR * gradScale, grad);
  }
  // The squared error is returned whichever loss drives the gradient, so reported losses compare
  // across loss kinds.
  return static_cast<double>(error) * error;
}

void makeGradientBuffers(GradientBuffers& g, int threads, size_t floats) {
  // At least one buffer exists even when threads is 0 or less. Each buffer starts at zero because
  // adamUpdate adds up whatever the buffers hold.
  g.perThread.assign(static_cast<size_t>(std::max(1, threads)), std::vector<float>(floats, 0.0f));
}

double trainStep(Checkpoint& c, const std::vector<PackedRecord>& records, const uint32_t* indices, size_t count,
                 float lambda, const AdamSettings& adam, GradientBuffers& g, LossKind loss) {
  const int n = static_cast<int>(g.perThread.size());
  std::vector<double> losses(static_cast<size_t>(n), 0.0);
  // The barrier makes every thread finish its gradient before any thread changes weights.
  // adamUpdate reads all buffers, and forward reads the very weights being updated.
  std::barrier sync(n);
  ++c.step;
  const Layout& at = c.net.at;
  // Scaling each sample's gradient by 1/count makes the summed buffers the batch-mean gradient.
  const float scale = 1.0f / static_cast<float>(count);
  onThreads(n, [&](int t) {
    // Each thread its share of the batch into its own buffer...
    float* grad = g.perThread[static_cast<size_t>(t)].data();
    for (size_t i = sliceStart(count, t, n); i < sliceStart(count, t + 1, n); ++i)
      losses[static_cast<size_t>(t)] += sampleLoss(c.net, records[indices[i]], lambda, scale, grad, loss);
    sync.arrive_and_wait();
    // ...then its share of the weights (the unused output floats and
    // constants stay as they are).
    adamUpdate(c, g, sliceStart(at.outputs, t, n), sliceStart(at.outputs, t + 1, n), adam);
    if (t == 0) {
      adamUpdate(c, g, at.constants + eval::kBias1Constant, at.constants + eval::kBias1Constant + 1, adam);
      adamUpdate(c, g, at.constants + eval::kBias2Constant, at.constants + eval::kBias2Constant + 1, adam);
    }
  });
  double sum = 0;
  for (double l : losses) sum += l;
  return count ? sum / static_cast<double>(count) : 0;
}

double meanLoss(const Network& net, const std::vector<PackedRecord>& records, const uint32_t* indices, size_t count,
                float lambda, int threads) {
  const int n = std::max(1, threads);
  std::vector<double> losses(static_cast<size_t>(n), 0.0);
  onThreads(n, [&](int t) {
    // Same per-thread slicing as trainStep, but gradScale 0 and a null grad mean backward never
    // runs.
    for (size_t i = sliceStart(count, t, n); i < sliceStart(count, t + 1, n); ++i)
      losses[static_cast<size_t>(t)] += sampleLoss(net, records[indices[i]], lambda, 0, nullptr);
  });
  double sum = 0;
  for (double l : losses) sum += l;
  return count ? sum / static_cast<double>(count) : 0;
}

float learningRateAt(const TrainOptions& o, int epoch) {
  if (o.lrEnd > 0) {
    // Half a cosine period from the start rate to the end rate, the last epoch at the end rate.
    const double progress = o.epochs > 1 ? std::min(1.0, static_cast<double>(epoch) / (o.epochs - 1)) : 0.0;
    return static_cast<float>(o.lrEnd + 0.5 * (o.adam.lr - o.lrEnd) * (1 + std::cos(M_PI * progress)));
  }
  // Step schedule: the rate is multiplied by lrDrop once per lrDropEvery epochs, so with drop 0.3
  // every 10 epochs, epoch 25 gets 0.09 lr. An lrDropEvery below 1 counts as 1.
  return o.adam.lr * std::pow(o.lrDrop, static_cast<float>(epoch / std::max(1, o.lrDropEvery)));
}

int runTraining(const TrainOptions& o) {
  if (const std::string problem = topologyProblem(o.top); !problem.empty()) {
    printf("error: %s\n", problem.c_str());
    return 1;
  }
  if (o.dataFiles.empty()) {
    printf("error: no data file given (-data FILE)\n");
    return 1;
  }
  Dataset d;
  Checkpoint c;
  if (!loadTrainingData(o, d) || !startingPoint(o, c)) return 1;
  const std::string checkpoint = o.checkpointFile.empty() ? o.outFile + ".ckpt" : o.checkpointFile;
  const std::string csvPath = o.csvFile.empty() ? o.outFile + ".csv" : o.csvFile;
  // A checkpoint that already reached o.epochs ends the run with success and nothing written.
  if (c.epoch >= o.epochs) {
    printf("%s has had its %d epochs already (-epochs sets more)\n", o.resumeFile.c_str(), c.epoch);
    return 0;
  }
  if (!writable(o.outFile) || !writable(checkpoint)) return 1;
  // The CSV is appended to, with no new header, whenever the starting state already has epochs
  // done; otherwise it is started afresh.
  const bool appendCsv = c.epoch > 0;
  FILE* csv = fopen(csvPath.c_str(), appendCsv ? "a" : "w");
  if (!csv) {
    printf("error: cannot write %s\n", csvPath.c_str());
    return 1;
  }
  if (!appendCsv) fprintf(csv, "epoch,train_loss,validation_loss,learning_rate,positions_per_second,seconds\n");

  const int threads = threadsFor(o.threads);
  GradientBuffers g;
  makeGradientBuffers(g, threads, c.net.p.size());
  printf("training %s on %llu positions (%llu held out), %d threads, batch %d\n", topologyText(c.net.top).c_str(),
         static_cast<unsigned long long>(d.trainIndices.size()), static_cast<unsigned long long>(d.validIndices.size()),
         threads, o.batchSize);
  fflush(stdout);
  bool ok = true;
  // keepBest needs validation data. With it, the network file is written only in epochs that lower
  // the validation loss, while the checkpoint is written every epoch. When resuming, the best loss
  // is read back from the CSV so that a later, worse epoch does not overwrite the earlier network.
  const bool keepBest = o.keepBest && !d.validIndices.empty();
  double best = keepBest && appendCsv ? bestValidationLoss(csvPath) : INFINITY;
  while (ok && c.epoch < o.epochs) {
    AdamSettings adam = o.adam;
    // The rate is recomputed from the epoch number each time, so a resumed run continues the same
    // schedule.
    adam.lr = learningRateAt(o, c.epoch);
    const EpochResult e = runEpoch(o, d, c, g, adam);
    printf("epoch %d  train loss %.6f  validation loss %.6f  lr %.3g  %.0f pos/s  %.1f s\n", c.epoch, e.trainLoss,
           e.validLoss, adam.lr, e.positionsPerSecond, e.seconds);
    fflush(stdout);
    const bool improved = e.validLoss < best;
    if (keepBest && improved) printf("  lowest validation loss so far: network written to %s\n", o.outFile.c_str());
    if (improved) best = e.validLoss;
    ok = saveEpoch(o, checkpoint, csv, c, e, adam.lr, !keepBest || improved);
  }
  fclose(csv);
  // The plot is a convenience: a failure to draw it is said, not fatal.
  const std::string plotPath = o.outFile + ".png";
  // A plot is attempted whenever at least one epoch exists, even after a failed save.
  if (c.epoch > 0 && !plotLossCsv(csvPath, plotPath)) printf("note: no loss plot written to %s\n", plotPath.c_str());
  if (ok) printf("network written to %s (loss plot %s)\n", o.outFile.c_str(), plotPath.c_str());
  return ok ? 0 : 1;
}

void ScaleSums::add(int hce, int net) {
  // Pairs whose hand-crafted score lies outside plus or minus kScaleWindow are not counted. The
  // sums alone let per-thread parts be merged and fitted without keeping the pairs.
  if (std::abs(hce) > kScaleWindow) return;
  const double x = hce, y = net;
  ++n;
  sx += x;
  sy += y;
  sxx += x * x;
  syy += y * y;
  sxy += x * y;
}

void ScaleSums::merge(const ScaleSums& o) {
  n += o.n;
  sx += o.sx;
  sy += o.sy;
  sxx += o.sxx;
  syy += o.syy;
  sxy += o.sxy;
}

ScaleFit ScaleSums::fit() const {
  ScaleFit f;
  // With fewer than two pairs, the fit keeps ScaleFit's defaults; a zero variance gives a slope or
  // correlation of 0 instead of a division by zero.
  if (n < 2) return f;
  const double m = static_cast<double>(n);
  // Population variances and covariance come from the raw sums. For example, pairs (100, 110) and
  // (200, 220) give vx 2500, cov 2750 and slope 1.1. sxx - 2sxy + syy is the sum of (x - y)^2,
  // here 500, so rmsDifference is sqrt(250), about 15.8; max guards against small negative values
  // from rounding.
  const double vx = sxx / m - (sx / m) * (sx / m), vy = syy / m - (sy / m) * (sy / m);
  const double cov = sxy / m - (sx / m) * (sy / m);
  f.slope = vx > 0 ? cov / vx : 0;
  f.correlation = vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0;
  f.rmsDifference = std::sqrt(std::max(0.0, (sxx - 2 * sxy + syy) / m));
  return f;
}

int runLossReport(const LossReportOptions& o) {
  if (o.dataFiles.empty()) {
    printf("error: no data file given (-data FILE)\n");
    return 1;
  }
  Network net;
  std::string why;
  // The hand-crafted evaluation is needed either way: scored alone, or as the
  // yardstick of a network's scale.
  if (setUpEngine("", why) != 0 || (!o.useHce && readNetworkFile(o.networkFile, nullptr, net, why) != 0)) {
    printf("error: %s\n", why.c_str());
    return 1;
  }
  TrainOptions data;
  data.dataFiles = o.dataFiles;
  data.filter = o.filter;
  // With a share of 0, no game is held out, so every filtered record lands in trainIndices, which
  // idx covers below.
  data.validationShare = 0;
  Dataset d;
  if (!loadTrainingData(data, d)) return 1;
  const int n = threadsFor(o.threads);
  const std::vector<uint32_t>& idx = d.trainIndices;
  std::vector<double> squared(static_cast<size_t>(n), 0.0), crossEntropy(static_cast<size_t>(n), 0.0);
  std::vector<ScaleSums> scale(static_cast<size_t>(n));
  onThreads(n, [&](int t) {
    // The hand-crafted score goes through the same logistic as a search score in the target.
    auto st = std::make_unique<eval::EvalState>();
    st->useCaches = false;
    Sample s;
    Activations a;
    Position pos{};
    for (size_t i = sliceStart(idx.size(), t, n); i < sliceStart(idx.size(), t + 1, n); ++i) {
      const PackedRecord& r = d.records[idx[i]];
      float R;
      if (o.useHce) {
        if (!unpackPosition(r, pos)) continue;
        s.target = targetOf(r, o.lambda);
        R = kScoreToLogit * static_cast<float>(eval::evaluate(pos, *st, 2, false, 0));
      } else {
        if (!prepareSample(r, net.top.G, o.lambda, s) || !unpackPosition(r, pos)) continue;
        R = forward(net, s.features, s.count, s.phase, a);
        // For a network, each position also feeds its hand-crafted score and the net's output,
        // turned into a score, into this thread's ScaleSums.
        scale[static_cast<size_t>(t)].add(eval::evaluate(pos, *st, 2, false, 0), eval::scoreFromOutput(pos, R));
      }
      // P is clamped away from 0 and 1 so that the logarithms in the cross-entropy stay finite.
      const double P = std::clamp<double>(sigmoid(R), 1e-7, 1 - 1e-7);
      squared[static_cast<size_t>(t)] += (P - s.target) * (P - s.target);
      crossEntropy[static_cast<size_t>(t)] -= s.target * std::log(P) + (1 - s.target) * std::log(1 - P);
    }
  });
  double se = 0, ce = 0;
  for (int t = 0; t < n; ++t) {
    se += squared[static_cast<size_t>(t)];
    ce += crossEntropy[static_cast<size_t>(t)];
  }
  // Skipped records still count in the divisor, and max(1, ...) avoids dividing by zero on an
  // empty index list.
  const double count = static_cast<double>(std::max<size_t>(1, idx.size()));
  printf("%s on %llu positions, lambda %.2f: squared error %.6f  cross-entropy %.6f\n",
         o.useHce ? "hand-crafted evaluation" : o.networkFile.c_str(), static_cast<unsigned long long>(idx.size()),
         o.lambda, se / count, ce / count);
  if (!o.useHce) {
    ScaleSums all;
    for (const ScaleSums& part : scale) all.merge(part);
    const ScaleFit f = all.fit();
    printf("against the hand-crafted static score (%llu positions within +-%d cp): slope %.3f  correlation %.3f  "
           "root mean square difference %.1f cp\n",
           static_cast<unsigned long long>(all.n), kScaleWindow, f.slope, f.correlation, f.rmsDifference);
  }
  return 0;
}

int runExport(const std::string& checkpointFile, const std::string& outFile) {
  Checkpoint c;
  std::string why;
  // Any topology is accepted: the checkpoint's network floats become a network file, and m and v
  // are left behind.
  if (readCheckpoint(checkpointFile, nullptr, c, why) != 0 || writeNetworkFile(outFile, c.net, why) != 0) {
    printf("error: %s\n", why.c_str());
    return 1;
  }
  printf("%s (%s, after epoch %d) written to %s\n", checkpointFile.c_str(), topologyText(c.net.top).c_str(), c.epoch,
         outFile.c_str());
  return 0;
}

int runAverage(const std::vector<std::string>& networkFiles, const std::string& outFile) {
  Network mean;
  std::vector<double> sums;
  std::string why;
  for (size_t i = 0; i < networkFiles.size(); ++i) {
    Network net;
    // The first file sets the topology, and every later file must match it, so all float vectors
    // have one length.
    if (readNetworkFile(networkFiles[i], i == 0 ? nullptr : &mean.top, net, why) != 0) {
      printf("error: %s\n", why.c_str());
      return 1;
    }
    if (i == 0) {
      mean = net;
      sums.assign(net.p.size(), 0.0);
    }
    // Sums accumulate in double and are divided by the file count only at the end.
    for (size_t k = 0; k < sums.size(); ++k) sums[k] += net.p[k];
  }
  for (size_t k = 0; k < sums.size(); ++k) mean.p[k] = static_cast<float>(sums[k] / static_cast<double>(networkFiles.size()));
  if (writeNetworkFile(outFile, mean, why) != 0) {
    printf("error: %s\n", why.c_str());
    return 1;
  }
  printf("the mean of %zu networks (%s) written to %s\n", networkFiles.size(), topologyText(mean.top).c_str(),
         outFile.c_str());
  return 0;
}

// The square rows serve both wing blocks of the wide net, so it scores
// every position exactly as the narrow one until training separates them.
int runWiden(const std::string& networkFile, const std::string& outFile) {
  Network narrow;
  std::string why;
  if (readNetworkFile(networkFile, nullptr, narrow, why) != 0) {
    printf("error: %s\n", why.c_str());
    return 1;
  }
  if (narrow.top.G != kSquareInputsNarrow) {
    printf("error: %s has %d square inputs; only a %d-input net can be widened\n", networkFile.c_str(), narrow.top.G,
           kSquareInputsNarrow);
    return 1;
  }
  // A second copy of the square rows goes in before the extra rows; every
  // later block keeps its order.
  Network wide = narrow;
  wide.top.G = kSquareInputsWide;
  wide.at = layoutOf(wide.top);
  // W1 starts at 0 with one H1-wide row per input, so the first 896 x H1 floats are the square
  // rows. Inserting a copy right after them shifts the extra-input rows and every later block
  // exactly as layoutOf places them for the wide topology; with H1 128, that inserts 114688
  // floats.
  const ptrdiff_t squareFloats = static_cast<ptrdiff_t>(kSquareInputsNarrow) * narrow.top.H1;
  wide.p.insert(wide.p.begin() + squareFloats, narrow.p.begin(), narrow.p.begin() + squareFloats);
  if (writeNetworkFile(outFile, wide, why) != 0) {
    printf("error: %s\n", why.c_str());
    return 1;
  }
  printf("%s (%s) widened to %s: %s\n", networkFile.c_str(), topologyText(narrow.top).c_str(),
         topologyText(wide.top).c_str(), outFile.c_str());
  return 0;
}

}  // namespace train
