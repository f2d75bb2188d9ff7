// Encoding and decoding of a K-line reply of 1000 bars inside an envelope,
// beside a plain copy of as many bytes as its frame holds.
//
// Encode: the reply is stored under the attribute "rsp" of the sender's
// envelope and the frame built into the sender's frame vector, both reused
// from message to message (EncodeReply), or a fresh envelope and a new frame
// vector each time (EncodeReplyNewFrame).
// Decode: the frame is decoded into a receiver's envelope and "rsp" read
// into its reply, both kept from message to message (DecodeReplyReused: the
// envelope's attribute takes the new value in the old one's storage, the
// reply's bars are cleared and read into the array they had), or into a
// fresh envelope and a fresh reply each time (DecodeReply). Baselines:
// memcpy of the frame's size (CopyFrame), and a plain hand-written decoder
// of the same bytes, a switch over the field headers reading the bars into a
// vector of a plain struct (DecodeReplyByHand), checked at start to give the
// same bars as the kit. After the runs the program prints the throughput of
// each, its time as a multiple of the copy's and of the hand-written
// decoder's.
//
// Then two figures the loop above cannot show, each from child processes of
// this program that run one loop alone:
// - the allocator: each decode loop under glibc's default malloc settings
//   and with trimming turned off (M_TRIM_THRESHOLD at its largest). A loop
//   that hands memory back per message pays for glibc trimming it and the
//   next message faulting it in again;
// - a crafted reply at the frame cap (64 MiB of snapshots left empty, one
//   byte each on the wire): the time until its decode fails at the memory
//   bound, and the process's peak memory.
// Run it with --benchmark_repetitions=5 on a loaded machine.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire/frame.h"

namespace {

constexpr int kBars = 1000;

// Daily bars with figures of realistic size: dates, prices, volumes and
// amounts differ from bar to bar.
BEC::KLineRsp MakeReply() {
  BEC::KLineRsp reply;
  reply.frequency = BEC::E_KLT_DAY;
  reply.bars.resize(kBars);
  for (int i = 0; i < kBars; ++i) {
    BEC::KLineDesc& bar = reply.bars[i];
    const std::int64_t day = 20200101 + (i / 28) * 100 + i % 28;
    const float base = 10.0f + 0.01f * static_cast<float>(i % 500);
    bar.date = day;
    bar.time = i % 2 == 0 ? day : 570 + i % 240;
    bar.open = base;
    bar.high = base + 0.35f;
    bar.low = base - 0.27f;
    bar.close = base + 0.08f;
    bar.long6 = 1000 + i;
    bar.volume = 15000000 + 7919LL * i;
    bar.long8 = 0;
    bar.long9 = i % 3;
    bar.float10 = 1.5f;
    bar.position = 0;
    bar.amount = 170000000LL + 104729LL * i;
    bar.preClose = base - 0.02f;
    bar.float201 = 0;
    bar.barDate = day;
  }
  return reply;
}

// The envelope of the reply: id, servant, function, result code and bars.
void Fill(envelope::Packet& packet, const BEC::KLineRsp& reply) {
  packet.setRequestId(42);
  packet.setServantName("quote");
  packet.setFuncName("getKLine");
  packet.put("", 0);
  packet.put("rsp", reply);
}

std::vector<char> EncodeFrame(const BEC::KLineRsp& reply) {
  envelope::Packet packet;
  Fill(packet, reply);
  std::vector<char> frame;
  packet.encode(frame);
  return frame;
}

void BM_EncodeReply(benchmark::State& state) {
  const BEC::KLineRsp reply = MakeReply();
  envelope::Packet packet;  // a sender's envelope and frame, reused from message to message
  std::vector<char> frame;
  for (auto _ : state) {
    Fill(packet, reply);
    packet.encode(frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// A fresh envelope and a new frame vector for every message: once the freed
// arrays at the top of the heap pass glibc's trim threshold they go back to
// the system, and the next message faults them in again.
void BM_EncodeReplyNewFrame(benchmark::State& state) {
  const BEC::KLineRsp reply = MakeReply();
  std::size_t size = 0;
  for (auto _ : state) {
    const std::vector<char> frame = EncodeFrame(reply);
    size = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// ---- The hand-written baseline ---------------------------------------------
// A bar as a plain struct, and a decoder that knows only this frame's shape:
// it walks the envelope's header to the byte field, the attribute map to
// "rsp", and reads every bar with a switch over its field headers. It checks
// bounds as any decoder of outside bytes must.
struct PlainBar {
  std::int64_t date, time;
  float open, high, low, close;
  std::int64_t long6, volume, long8, long9;
  float float10;
  std::int64_t position, amount;
  float preClose, float201;
  std::int64_t barDate;
};

class HandReader {
 public:
  HandReader(const char* data, std::size_t size)
      : p_(reinterpret_cast<const unsigned char*>(data)), end_(p_ + size) {}

  std::uint64_t Varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      const std::uint64_t byte = Byte();
      value |= (byte & 0x7F) << shift;
      if (byte < 0x80) return value;
    }
    throw std::runtime_error("varint too long");
  }
  std::int64_t Long(std::uint8_t type) {
    if (type == 0) return 0;
    if (type != 3) throw std::runtime_error("not a number");
    const std::uint64_t raw = Varint();
    return static_cast<std::int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
  }
  float Float(std::uint8_t type) {
    if (type != 4) throw std::runtime_error("not a float");
    std::uint32_t bits;
    std::memcpy(&bits, Take(4), 4);
    bits = __builtin_bswap32(bits);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  // The next header: false at the end byte of a structure.
  bool Header(std::uint16_t& tag, std::uint8_t& type) {
    const std::uint8_t first = Byte();
    type = first & 0x0F;
    if (type == 12) return false;
    if ((first >> 4) == 0x0F) {
      const unsigned char* t = Take(2);
      tag = static_cast<std::uint16_t>((t[0] << 8) | t[1]);
    } else {
      tag = static_cast<std::uint16_t>(tag + (first >> 4));
    }
    return true;
  }
  void Skip(std::uint8_t type) {
    switch (type) {
      case 0:
      case 1:
      case 2:
        return;
      case 3:
        Varint();
        return;
      case 4:
        Take(4);
        return;
      case 5:
        Take(8);
        return;
      case 6:
      case 7:
        Take(Varint());
        return;
      case 10: {  // the header's maps of texts
        const std::uint64_t count = Varint();
        if (count == 0) return;
        Byte();
        for (std::uint64_t i = 0; i < 2 * count; ++i) Take(Varint());
        return;
      }
      default:
        throw std::runtime_error("unexpected type");
    }
  }
  const unsigned char* Take(std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(end_ - p_)) throw std::runtime_error("past the end");
    const unsigned char* start = p_;
    p_ += count;
    return start;
  }
  std::uint8_t Byte() { return *Take(1); }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

void ReadBar(HandReader& in, PlainBar& bar) {
  std::uint16_t tag = 0;
  std::uint8_t type = 0;
  while (in.Header(tag, type)) {
    switch (tag) {
      case 0:
        bar.date = in.Long(type);
        break;
      case 1:
        bar.time = in.Long(type);
        break;
      case 2:
        bar.open = in.Float(type);
        break;
      case 3:
        bar.high = in.Float(type);
        break;
      case 4:
        bar.low = in.Float(type);
        break;
      case 5:
        bar.close = in.Float(type);
        break;
      case 6:
        bar.long6 = in.Long(type);
        break;
      case 7:
        bar.volume = in.Long(type);
        break;
      case 8:
        bar.long8 = in.Long(type);
        break;
      case 9:
        bar.long9 = in.Long(type);
        break;
      case 10:
        bar.float10 = in.Float(type);
        break;
      case 11:
        bar.position = in.Long(type);
        break;
      case 12:
        bar.amount = in.Long(type);
        break;
      case 200:
        bar.preClose = in.Float(type);
        break;
      case 201:
        bar.float201 = in.Float(type);
        break;
      case 202:
        bar.barDate = in.Long(type);
        break;
      default:
        in.Skip(type);
    }
  }
}

// The bars of the frame's "rsp" attribute.
void DecodeByHand(const std::vector<char>& frame, std::vector<PlainBar>& bars) {
  HandReader header(frame.data() + 4, frame.size() - 4);
  std::uint16_t tag = 0;
  std::uint8_t type = 0;
  const unsigned char* map = nullptr;
  std::uint64_t mapSize = 0;
  while (map == nullptr && header.Header(tag, type)) {
    if (tag == 7 && type == 7) {
      mapSize = header.Varint();
      map = header.Take(mapSize);
    } else {
      header.Skip(type);
    }
  }
  if (map == nullptr) throw std::runtime_error("no attributes");
  HandReader attributes(reinterpret_cast<const char*>(map), mapSize);
  if (attributes.Byte() != 0x0A) throw std::runtime_error("no attribute map");
  const std::uint64_t count = attributes.Varint();
  if (count != 0) attributes.Byte();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t nameSize = attributes.Varint();
    const unsigned char* name = attributes.Take(nameSize);
    const std::uint64_t valueSize = attributes.Varint();
    const unsigned char* value = attributes.Take(valueSize);
    if (nameSize != 3 || std::memcmp(name, "rsp", 3) != 0) continue;
    HandReader rsp(reinterpret_cast<const char*>(value), valueSize);
    std::uint16_t rspTag = 0;
    std::uint8_t rspType = 0;
    if (!rsp.Header(rspTag, rspType) || rspType != 11) throw std::runtime_error("no reply");
    std::uint16_t fieldTag = 0;
    std::uint8_t fieldType = 0;
    while (rsp.Header(fieldTag, fieldType)) {
      if (fieldTag != 0 || fieldType != 8) {
        rsp.Skip(fieldType);
        continue;
      }
      const std::uint64_t barCount = rsp.Varint();
      if (barCount == 0) continue;
      if (rsp.Byte() != 11) throw std::runtime_error("bars are not structures");
      bars.reserve(std::min<std::uint64_t>(barCount, valueSize));
      for (std::uint64_t b = 0; b < barCount; ++b) {
        bars.emplace_back();
        ReadBar(rsp, bars.back());
      }
    }
    return;
  }
  throw std::runtime_error("no rsp");
}

void BM_DecodeReplyByHand(benchmark::State& state) {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  for (auto _ : state) {
    std::vector<PlainBar> bars;
    DecodeByHand(frame, bars);
    if (bars.size() != kBars) state.SkipWithError("wrong bar count");
    benchmark::DoNotOptimize(bars.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// True when the hand-written decoder gives the kit's bars, member by member.
bool SameBarsAsTheKit() {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  envelope::Packet packet;
  std::size_t length = frame.size();
  packet.decode(frame.data(), length);
  BEC::KLineRsp reply;
  packet.get("rsp", reply);
  std::vector<PlainBar> bars;
  DecodeByHand(frame, bars);
  if (bars.size() != reply.bars.size() || bars.size() != std::size_t(kBars)) return false;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const BEC::KLineDesc& k = reply.bars[i];
    const PlainBar& h = bars[i];
    if (k.date != h.date || k.time != h.time || k.open != h.open || k.high != h.high || k.low != h.low ||
        k.close != h.close || k.long6 != h.long6 || k.volume != h.volume || k.long8 != h.long8 ||
        k.long9 != h.long9 || k.float10 != h.float10 || k.position != h.position || k.amount != h.amount ||
        k.preClose != h.preClose || k.float201 != h.float201 || k.barDate != h.barDate)
      return false;
  }
  return true;
}

void BM_DecodeReply(benchmark::State& state) {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  for (auto _ : state) {
    envelope::Packet packet;
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    BEC::KLineRsp reply;
    packet.get("rsp", reply);
    if (reply.bars.size() != kBars) state.SkipWithError("wrong bar count");
    benchmark::DoNotOptimize(reply.bars.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The receiver keeps its envelope and its reply: the attribute and the bars
// are read into the storage the previous message left.
void BM_DecodeReplyReused(benchmark::State& state) {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  envelope::Packet packet;
  BEC::KLineRsp reply;
  for (auto _ : state) {
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    reply.bars.clear();
    packet.get("rsp", reply);
    if (reply.bars.size() != kBars) state.SkipWithError("wrong bar count");
    benchmark::DoNotOptimize(reply.bars.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_CopyFrame(benchmark::State& state) {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  std::vector<char> copy(frame.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

BENCHMARK(BM_CopyFrame);
BENCHMARK(BM_EncodeReply);
BENCHMARK(BM_EncodeReplyNewFrame);
BENCHMARK(BM_DecodeReply);
BENCHMARK(BM_DecodeReplyReused);
BENCHMARK(BM_DecodeReplyByHand);

// The console report, followed by each benchmark's time per iteration as a
// multiple of the copy's and of the hand-written decoder's. With repetitions, the fastest repetition of each
// counts, the one least disturbed by other work on the machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double time = run.GetAdjustedRealTime();
      auto found = fastest_.find(run.run_name.function_name);
      if (found == fastest_.end() || time < found->second) fastest_[run.run_name.function_name] = time;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto copy = fastest_.find("BM_CopyFrame");
    if (copy == fastest_.end() || copy->second <= 0) return;
    const auto hand = fastest_.find("BM_DecodeReplyByHand");
    const std::size_t size = EncodeFrame(MakeReply()).size();
    std::printf("\nFrame of %d bars, %zu bytes; fastest repetition of each:\n", kBars, size);
    std::printf("  %-24s %12s %10s %10s\n", "benchmark", "MB/s", "x copy", "x by hand");
    for (const auto& entry : fastest_) {
      const double seconds = entry.second * 1e-9;  // times are reported in nanoseconds
      const double byHand = hand == fastest_.end() ? 0 : entry.second / hand->second;
      std::printf("  %-24s %12.0f %10.1f %10.2f\n", entry.first.c_str(), size / seconds / 1e6,
                  entry.second / copy->second, byHand);
    }
  }

 private:
  std::map<std::string, double> fastest_;
};

}  // namespace

namespace {

// ---- Child processes ---------------------------------------------------------
// "--decode-loop=fresh|reused [--no-trim]": runs that decode loop alone and
// prints its time per message in microseconds, the fastest of a few rounds.
double DecodeLoop(bool reused) {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  envelope::Packet keptPacket;
  BEC::KLineRsp keptReply;
  const int messages = 400;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < messages; ++i) {
      std::size_t length = frame.size();
      if (reused) {
        keptPacket.decode(frame.data(), length);
        keptReply.bars.clear();
        keptPacket.get("rsp", keptReply);
        benchmark::DoNotOptimize(keptReply.bars.data());
      } else {
        envelope::Packet packet;
        packet.decode(frame.data(), length);
        BEC::KLineRsp reply;
        packet.get("rsp", reply);
        benchmark::DoNotOptimize(reply.bars.data());
      }
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / messages);
  }
  return best;
}

// "--crafted-frame": decodes a reply at the frame cap whose snapshots are all
// left empty; prints the milliseconds until the decode ended, the peak
// resident memory in MB and the error.
void CraftedFrame() {
  Orvex::protocol::Bytes rsp = {0x0B, 0x08};  // the reply as field 0; its list at field 0
  const std::uint32_t count = VQApi::kMaxFrameLength - 64;
  for (std::uint32_t rest = count;; rest >>= 7) {
    if (rest < 0x80) {
      rsp.push_back(static_cast<char>(rest));
      break;
    }
    rsp.push_back(static_cast<char>((rest & 0x7F) | 0x80));
  }
  rsp.push_back(0x0B);
  rsp.resize(rsp.size() + count - 128, 0x0C);
  envelope::Packet sender;
  sender.setRequestId(9);
  sender.setServantName("quote");
  sender.setFuncName("getQuote");
  sender.attributes["rsp"] = std::move(rsp);
  std::vector<char> frame;
  sender.encode(frame);
  sender.attributes.clear();
  std::string error = "none";
  const auto start = std::chrono::steady_clock::now();
  try {
    envelope::Packet packet;
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    BEC::QuoteRsp reply;
    packet.get("rsp", reply);
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.1f %.0f %zu %s\n", took.count(), usage.ru_maxrss / 1024.0, frame.size(), error.c_str());
}

// Runs this program with the given arguments and returns its output.
std::string RunChild(const std::string& arguments) {
  char self[4096];
  const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  if (size <= 0) return "";
  self[size] = '\0';
  const std::string command = std::string(self) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  pclose(pipe);
  return out;
}

void ReportChildren() {
  std::printf("\nEach decode loop alone in a process, microseconds per message (fastest of 5 x 400):\n");
  std::printf("  %-30s %14s %14s %8s\n", "loop", "glibc default", "no trimming", "ratio");
  for (const char* loop : {"reused", "fresh"}) {
    const double normal = std::atof(RunChild(std::string("--decode-loop=") + loop).c_str());
    const double noTrim = std::atof(RunChild(std::string("--decode-loop=") + loop + " --no-trim").c_str());
    const std::string name =
        std::string(loop) == "reused" ? "kept envelope and reply" : "fresh envelope and reply";
    std::printf("  %-30s %14.1f %14.1f %8.2f\n", name.c_str(), normal, noTrim,
                noTrim > 0 ? normal / noTrim : 0);
  }
  double ms = 0, peak = 0;
  std::size_t size = 0;
  char error[200] = "";
  const std::string crafted = RunChild("--crafted-frame");
  if (std::sscanf(crafted.c_str(), "%lf %lf %zu %199[^\n]", &ms, &peak, &size, error) == 4) {
    std::printf(
        "\nCrafted reply of %zu bytes (empty snapshots): decode ended after %.1f ms, process peak %.0f MB\n"
        "  (%.1f times the frame): %s\n",
        size, ms, peak, peak * 1048576.0 / size, error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--crafted-frame") {
      CraftedFrame();
      return 0;
    }
    if (argument.rfind("--decode-loop=", 0) == 0) {
      if (i + 1 < argc && std::string(argv[i + 1]) == "--no-trim") mallopt(M_TRIM_THRESHOLD, INT_MAX);
      std::printf("%.2f\n", DecodeLoop(argument == "--decode-loop=reused"));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!SameBarsAsTheKit()) {
    std::fprintf(stderr, "the hand-written decoder does not give the kit's bars\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ReportChildren();
  return 0;
}
