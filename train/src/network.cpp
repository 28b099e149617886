/*
 * Holds the trainer's network as one flat float vector whose block offsets come from layoutOf,
 * runs a two-layer leaky forward pass with a phase blend of up to two outputs, and backpropagates
 * into a gradient vector of the same layout. forward must run first, and its Activations go
 * unchanged to backward for the same features and phase. Network files are written directly but
 * read through the engine's own loader, whose global slots are emptied again after copying.
 * Checkpoints add Adam's two moment vectors, the epoch and the step, closed by a CRC32 over all
 * earlier bytes, and every file goes through a temporary that is then renamed.
 */
#include "network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "records.h"
#include "selfplay.h"

namespace train {

namespace {

constexpr char kCheckpointMagic[8] = {'V', 'E', 'S', 'K', 'C', 'K', 'P', 'T'};
constexpr uint32_t kCheckpointVersion = 1;
constexpr int kMinExtraInputs = 42;
// Initial weights: uniform in +-kW1Init for the sparse first layer, and
// +-sqrt(kDenseInitGain / fan-in) for the dense layers.
constexpr float kW1Init = 0.1f;
constexpr float kDenseInitGain = 3.0f;

// Leaky activation: while kLeakySlope lies between 0 and 1, max yields x for positive x and x
// times the slope otherwise; slopeAt below is its derivative and takes the negative branch at
// exactly zero.
inline float activate(float x) { return std::max(x, x * eval::kLeakySlope); }

// Eight running sums the compiler keeps in one vector register.
inline float dot(const float* a, const float* b, int n) {
  // The lane sums are added in a fixed order, so one input always gives the same float, though the
  // result may differ in the last bits from a plain loop. Elements past the last full group of
  // eight go through the scalar tail loop.
  constexpr int kLanes = 8;
  float s[kLanes] = {};
  int i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (int k = 0; k < kLanes; ++k) s[k] += a[i + k] * b[i + k];
  float total = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}
inline float slopeAt(float z) { return z > 0 ? 1.0f : eval::kLeakySlope; }

float uniform(Rng& rng, float limit) {
  // The shifted draw is scaled to a unit value u, and 2u - 1 spreads it over -limit to +limit.
  // initNetwork draws every weight this way, so the same seed repeats the same network.
  const double unit = static_cast<double>(rng.next() >> 11) * (1.0 / 9007199254740992.0);
  return static_cast<float>((2 * unit - 1) * limit);
}

// Writes bytes to path through path + ".tmp", renamed into place only when
// everything was written.
int writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
  const std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) {
    why = "cannot write " + temp;
    return -1;
  }
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked too, because buffered bytes may only fail when the stream is flushed on
  // close. Any failure, including rename, removes the temporary and leaves an existing file at
  // path untouched.
  const bool closed = fclose(f) == 0;
  if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
    remove(temp.c_str());
    why = "cannot write " + path;
    return -1;
  }
  return 0;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  // Reads in 64 KiB pieces until fread returns 0. A read error, as opposed to end of file, makes
  // the result false, and bytes may then hold only a partial prefix.
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
  // Copies the value's bytes in host byte order with no conversion, so files are laid out in the
  // machine's native endianness; Reader::get reads them back the same way.
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

void putFloats(std::vector<uint8_t>& out, const std::vector<float>& values) {
  const auto* p = reinterpret_cast<const uint8_t*>(values.data());
  out.insert(out.end(), p, p + values.size() * sizeof(float));
}

// Reads from a byte block; every read checks the room left.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  template <typename T>
  bool get(T& value) {
    // The test compares against the room left rather than computing at + size, so no sum can
    // overflow while at stays within the block.
    if (bytes.size() - at < sizeof value) return false;
    memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return true;
  }
  bool getFloats(std::vector<float>& values, size_t count) {
    // Dividing the room left by the float size, instead of multiplying count by it, keeps a huge
    // count read from a file from overflowing the comparison. On failure, values and at are left
    // untouched.
    if ((bytes.size() - at) / sizeof(float) < count) return false;
    values.resize(count);
    memcpy(values.data(), bytes.data() + at, count * sizeof(float));
    at += count * sizeof(float);
    return true;
  }
};

std::string mismatchText(const Topology& file, const Topology& wanted) {
  return "it has topology " + topologyText(file) + " but training asks for " + topologyText(wanted);
}

}  // namespace

Layout layoutOf(const Topology& t) {
  // Blocks in file order: W1 holds one row of H1 floats per input (G + X rows), W2 one row of H1
  // per second-layer neuron, W3 one row of H2 per output, then L output floats and the engine's
  // constants. With G 896, X 42, H1 128, H2 32 and L 2: w2 = 938 x 128 = 120064, w3 = 124160,
  // outputs = 124224, constants = 124226.
  Layout l{};
  l.w1 = 0;
  l.w2 = static_cast<size_t>(t.G + t.X) * t.H1;
  l.w3 = l.w2 + static_cast<size_t>(t.H1) * t.H2;
  l.outputs = l.w3 + static_cast<size_t>(t.H2) * t.L;
  l.constants = l.outputs + t.L;
  l.count = l.constants + eval::kNetworkConstants;
  return l;
}

std::string topologyProblem(const Topology& t) {
  if (t.G != kSquareInputsNarrow && t.G != kSquareInputsWide) return "square inputs must be 896 or 1792";
  if (t.X < kMinExtraInputs) return "at least 42 extra inputs are needed";
  if (t.H1 < 1 || t.H1 > eval::kMaxHidden1) return "the first layer must have 1 to 256 neurons";
  if (t.H2 < 1 || t.H2 > eval::kMaxHidden2) return "the second layer must have 1 to 1024 neurons";
  if (t.L != 1 && t.L != 2) return "there must be 1 or 2 outputs";
  return {};
}

std::string topologyText(const Topology& t) {
  char text[96];
  snprintf(text, sizeof text, "%d+%d inputs, %d x %d hidden, %d output%s", t.G, t.X, t.H1, t.H2, t.L,
           t.L == 1 ? "" : "s");
  return text;
}

bool sameTopology(const Topology& a, const Topology& b) {
  return a.G == b.G && a.X == b.X && a.H1 == b.H1 && a.H2 == b.H2 && a.L == b.L;
}

void initNetwork(Network& net, const Topology& t, uint64_t seed) {
  net.top = t;
  net.at = layoutOf(t);
  // Zero-filling first leaves the L output floats and every constant, both bias constants
  // included, at zero. Only the three weight blocks are drawn below, in block order, so the seed
  // fixes the whole network. For H1 = 128, the W2 limit is sqrt(3/128), about 0.153.
  net.p.assign(net.at.count, 0.0f);
  Rng rng{seed};
  const float w2Limit = std::sqrt(kDenseInitGain / t.H1), w3Limit = std::sqrt(kDenseInitGain / t.H2);
  for (size_t i = net.at.w1; i < net.at.w2; ++i) net.p[i] = uniform(rng, kW1Init);
  for (size_t i = net.at.w2; i < net.at.w3; ++i) net.p[i] = uniform(rng, w2Limit);
  for (size_t i = net.at.w3; i < net.at.outputs; ++i) net.p[i] = uniform(rng, w3Limit);
}

float forward(const Network& net, const uint16_t* features, int count, float phase, Activations& a) {
  const Topology& t = net.top;
  const float* p = net.p.data();
  // Each layer has one scalar bias, read from the constants block and added to every neuron of
  // that layer.
  const float b1 = p[net.at.constants + eval::kBias1Constant], b2 = p[net.at.constants + eval::kBias2Constant];
  // The sums start from zero and take the bias last, as the engine's do.
  std::fill(a.z1, a.z1 + t.H1, 0.0f);
  // Active inputs are binary, so the first layer is just the sum of the W1 rows of the listed
  // features; a feature listed twice would be counted twice.
  for (int f = 0; f < count; ++f) {
    const float* row = p + net.at.w1 + static_cast<size_t>(features[f]) * t.H1;
    for (int i = 0; i < t.H1; ++i) a.z1[i] += row[i];
  }
  for (int i = 0; i < t.H1; ++i) {
    a.z1[i] += b1;
    a.a1[i] = activate(a.z1[i]);
  }
  for (int k = 0; k < t.H2; ++k) {
    a.z2[k] = dot(p + net.at.w2 + static_cast<size_t>(k) * t.H1, a.a1, t.H1) + b2;
    a.a2[k] = activate(a.z2[k]);
  }
  for (int j = 0; j < t.L; ++j) a.out[j] = dot(p + net.at.w3 + static_cast<size_t>(j) * t.H2, a.a2, t.H2);
  // The outputs have no bias. With two outputs, phase weights out[0] and 1 - phase weights out[1];
  // for example, phase 0.25 gives R = 0.25 out[0] + 0.75 out[1].
  a.R = t.L == 1 ? a.out[0] : phase * a.out[0] + (1 - phase) * a.out[1];
  return a.R;
}

void backward(const Network& net, const uint16_t* features, int count, float phase, const Activations& a, float dR,
              float* grad) {
  const Topology& t = net.top;
  const float* p = net.p.data();
  // dR is split between the outputs by the same phase weights forward used. With one output,
  // dOut[1] is computed but never read, since the j loops stop at L.
  const float dOut[2] = {t.L == 1 ? dR : phase * dR, (1 - phase) * dR};
  float dz2[eval::kMaxHidden2];
  for (int k = 0; k < t.H2; ++k) {
    float s = 0;
    for (int j = 0; j < t.L; ++j) {
      // The W3 gradient uses the saved post-activation a2, and the propagated sum uses the current
      // W3 weight, both at index j x H2 + k.
      grad[net.at.w3 + static_cast<size_t>(j) * t.H2 + k] += dOut[j] * a.a2[k];
      s += dOut[j] * p[net.at.w3 + static_cast<size_t>(j) * t.H2 + k];
    }
    dz2[k] = s * slopeAt(a.z2[k]);
  }
  float dz1[eval::kMaxHidden1];
  std::fill(dz1, dz1 + t.H1, 0.0f);
  float db2 = 0;
  for (int k = 0; k < t.H2; ++k) {
    db2 += dz2[k];
    // A zero dz2[k] would add nothing to its W2 row or to dz1, so its H1-wide loop is skipped.
    if (dz2[k] == 0) continue;
    const float* row = p + net.at.w2 + static_cast<size_t>(k) * t.H1;
    float* g = grad + net.at.w2 + static_cast<size_t>(k) * t.H1;
    for (int i = 0; i < t.H1; ++i) {
      g[i] += dz2[k] * a.a1[i];
      dz1[i] += dz2[k] * row[i];
    }
  }
  float db1 = 0;
  for (int i = 0; i < t.H1; ++i) {
    // Because each layer shares one scalar bias, its gradient is the sum of that layer's
    // pre-activation gradients: db1 over dz1, db2 over dz2.
    dz1[i] *= slopeAt(a.z1[i]);
    db1 += dz1[i];
  }
  // Only the W1 rows of the listed features receive gradient, mirroring forward's sum; every other
  // row of grad is left as it was.
  for (int f = 0; f < count; ++f) {
    float* g = grad + net.at.w1 + static_cast<size_t>(features[f]) * t.H1;
    for (int i = 0; i < t.H1; ++i) g[i] += dz1[i];
  }
  grad[net.at.constants + eval::kBias1Constant] += db1;
  grad[net.at.constants + eval::kBias2Constant] += db2;
}

int writeNetworkFile(const std::string& path, const Network& net, std::string& why) {
  std::vector<uint8_t> bytes;
  const Topology& t = net.top;
  // The header is seven 16-bit values, then the 32-bit float count, then the floats. Topology
  // sizes are narrowed to 16 bits, and the static_assert keeps the header at the size the engine's
  // loader expects.
  const uint16_t header[7] = {0, 1, static_cast<uint16_t>(t.G), static_cast<uint16_t>(t.X),
                              static_cast<uint16_t>(t.H1), static_cast<uint16_t>(t.H2), static_cast<uint16_t>(t.L)};
  for (uint16_t v : header) put(bytes, v);
  put(bytes, static_cast<uint32_t>(net.p.size()));  // the loader works the count out itself
  static_assert(7 * sizeof(uint16_t) + sizeof(uint32_t) == eval::kNetworkHeaderBytes);
  putFloats(bytes, net.p);
  return writeFileAtomically(path, bytes, why);
}

int readNetworkFile(const std::string& path, const Topology* expected, Network& net, std::string& why) {
  std::string reason;
  // The engine's loader fills its global network slots. Slot 0 is copied into net and the slots
  // are unloaded before any check, so net is overwritten even when -1 is returned, and the globals
  // are emptied on every path past this point.
  if (!eval::load_network(path, &reason)) {
    why = path + ": " + reason;
    return -1;
  }
  const eval::NetworkSlot& slot = eval::networks[0];
  const bool single = eval::network_count == 1;
  Topology t{slot.G, slot.X, slot.H1, slot.H2, slot.L};
  net.top = t;
  net.at = layoutOf(t);
  net.p.assign(slot.data.begin(), slot.data.end());
  eval::unloadNetworks();
  if (!single) {
    why = path + " holds two networks; training goes on from one";
    return -1;
  }
  if (expected && !sameTopology(t, *expected)) {
    why = path + ": " + mismatchText(t, *expected);
    return -1;
  }
  return 0;
}

int writeCheckpoint(const std::string& path, const Checkpoint& c, std::string& why) {
  // Layout: the 8-byte magic, the version, the five topology sizes as uint32, the epoch, the
  // 64-bit step and the 64-bit float count, then p, m and v, and last a CRC32 over every earlier
  // byte. readCheckpoint reads m and v with p's count, so they must be as long as p.
  std::vector<uint8_t> bytes(kCheckpointMagic, kCheckpointMagic + sizeof kCheckpointMagic);
  put(bytes, kCheckpointVersion);
  const Topology& t = c.net.top;
  for (int v : {t.G, t.X, t.H1, t.H2, t.L}) put(bytes, static_cast<uint32_t>(v));
  put(bytes, static_cast<uint32_t>(c.epoch));
  put(bytes, c.step);
  put(bytes, static_cast<uint64_t>(c.net.p.size()));
  putFloats(bytes, c.net.p);
  putFloats(bytes, c.m);
  putFloats(bytes, c.v);
  put(bytes, crc32(bytes.data(), bytes.size()));
  return writeFileAtomically(path, bytes, why);
}

bool isCheckpointFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[sizeof kCheckpointMagic] = {};
  // Only the magic is compared; a file shorter than it, or one that cannot be opened, counts as
  // not a checkpoint.
  const bool read = fread(magic, 1, sizeof magic, f) == sizeof magic;
  fclose(f);
  return read && memcmp(magic, kCheckpointMagic, sizeof magic) == 0;
}

int readCheckpoint(const std::string& path, const Topology* expected, Checkpoint& c, std::string& why) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes)) {
    why = "cannot open " + path;
    return -1;
  }
  uint32_t stored = 0;
  // Checks run from cheapest to deepest: size and magic first, then the checksum over all bytes
  // but the trailing four, then the version, a topology the engine accepts, a float count equal to
  // its layout, and room for all three vectors. c.step, c.net.p, c.m and c.v may already be
  // overwritten when a later check fails.
  if (bytes.size() < sizeof kCheckpointMagic + sizeof stored || memcmp(bytes.data(), kCheckpointMagic, 8) != 0) {
    why = path + " is not a trainer checkpoint";
    return -1;
  }
  memcpy(&stored, bytes.data() + bytes.size() - sizeof stored, sizeof stored);
  if (crc32(bytes.data(), bytes.size() - sizeof stored) != stored) {
    why = path + " is damaged (checksum)";
    return -1;
  }
  Reader r{bytes, sizeof kCheckpointMagic};
  uint32_t version = 0, sizes[5] = {}, epoch = 0;
  uint64_t count = 0;
  bool ok = r.get(version) && version == kCheckpointVersion;
  for (uint32_t& s : sizes) ok = ok && r.get(s);
  ok = ok && r.get(epoch) && r.get(c.step) && r.get(count);
  Topology t{static_cast<int>(sizes[0]), static_cast<int>(sizes[1]), static_cast<int>(sizes[2]),
             static_cast<int>(sizes[3]), static_cast<int>(sizes[4])};
  ok = ok && topologyProblem(t).empty() && count == layoutOf(t).count;
  ok = ok && r.getFloats(c.net.p, count) && r.getFloats(c.m, count) && r.getFloats(c.v, count);
  if (!ok) {
    why = path + " is not a checkpoint this trainer reads";
    return -1;
  }
  // The expected topology is compared only after the file has proved readable, so this message
  // reports a real mismatch rather than a damaged file.
  if (expected && !sameTopology(t, *expected)) {
    why = path + ": " + mismatchText(t, *expected);
    return -1;
  }
  c.net.top = t;
  c.net.at = layoutOf(t);
  c.epoch = static_cast<int>(epoch);
  return 0;
}

}  // namespace train
