// The application's own receiver for one PO-32 take: it demodulates the whole take
// into bits first, then reads packet by packet, repairing what it can (bit flips,
// re-demodulation with shifted timing and clock, resynchronisation on check bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrine::po32 {

// Symbols per second in double precision (15625/13); the carrier is three times it.
inline constexpr double kSymbolRate = 15625.0 / 13.0;
// The lead-in's last eight bytes read least-significant bit first.
inline constexpr std::uint64_t kSyncWord = 0xCF9D191455555555ull;
inline constexpr std::uint16_t kCheckInit = 0x1D0F;
inline constexpr std::uint16_t kEndMarkerTag = 0x71C3;

// Repair budgets per take, never refilled.
inline constexpr int kFlipBudget = 24;
inline constexpr int kRedemodBudget = 12;
inline constexpr int kResyncBudget = 64;
// Windows, in bits.
inline constexpr std::size_t kFlipWindow = 1728;     // a pattern packet on the air
inline constexpr std::size_t kPairSpan = 64;         // second flipped bit at most 63 bits after the first
inline constexpr std::size_t kRedemodMinBits = 48;
inline constexpr std::size_t kRedemodFirstBits = 384;  // a patch packet on the air
inline constexpr std::size_t kResyncLookAhead = 4000;

// A repair is kept only where it can be trusted. Each bit's reliability weighs its two
// symbols' least-squares carrier phasors: their agreement, their fit to the window and
// their level against the take's typical symbol (about 1 for a clean bit; low or negative
// where noise bent the phase, spoilt the fit or raised the level).
inline constexpr double kPristine = 0.5;  // every bit of a packet at least this: the audio shows no damage
inline constexpr double kDoubtful = 0.0;  // a bit below this is no better than a guess
// Audio that shows damage: flips only among this many least reliable bits, and none when
// more bits than this are doubtful (a burst, which no one or two flips can mend).
inline constexpr std::size_t kChaseBits = 6;
inline constexpr std::size_t kDoubtfulMax = 6;
// A re-demodulated packet may hold at most this many doubtful bits.
inline constexpr std::size_t kRedemodDoubtfulMax = 2;
// Symbols before a failing packet that, with the packet's own, give the typical symbol
// (their median level).
inline constexpr std::size_t kReferenceSymbols = 1024;

enum class ReadMethod : std::uint8_t { clean = 0, repaired = 1, redemodulated = 2 };

struct TakePacket {
  std::vector<std::uint8_t> payload;
  std::uint64_t bitPosition = 0;  // first bit of the packet in the take's whole bit stream
  std::uint16_t tag = 0;
  ReadMethod method = ReadMethod::clean;
};

struct GapRecord {
  std::uint64_t start = 0;                // bit position where reading failed
  std::optional<std::uint64_t> end;       // where it resumed; none: to the end of the take
  std::uint64_t packetIndex = 0;          // packets read before the gap
};

struct DemodulatedTake {
  std::vector<TakePacket> packets;
  std::vector<GapRecord> gaps;
  std::uint64_t repairedBits = 0;
  std::uint64_t redemodulated = 0;
  std::uint64_t skippedEvents = 0;
  std::uint64_t unknownPackets = 0;
  bool foundTail = false;
};

// None when the take has no sync pattern, fewer than 40 bits follow it, or no packet
// could be read. Never throws on NaN or infinite samples.
std::optional<DemodulatedTake> recover_take(const float* samples, std::size_t count, float rate);

// ---- Pieces of the receiver, exposed for tests ----

enum class LookAhead { none, lenient, strict };

struct BitRead {
  std::vector<std::uint8_t> payload;
  std::uint16_t tag = 0;
  std::size_t next = 0;       // position after the packet's check bytes
  std::uint16_t state = 0;    // rolling check state after the packet
};

// `bits` holds one bit per byte (0 or 1).
std::optional<BitRead> read_packet_bits(const std::uint8_t* bits, std::size_t length, std::size_t position,
                                        std::uint16_t state, LookAhead mode);
bool end_marker_at(const std::uint8_t* bits, std::size_t length, std::size_t position, std::uint16_t state);
std::vector<std::uint8_t> redemodulate(const float* samples, std::size_t count, double rate, double start,
                                       double ppm, std::size_t wanted);
// Several clock offsets from one start, demodulated side by side as the repair search does.
std::vector<std::vector<std::uint8_t>> redemodulate_together(const float* samples, std::size_t count, double rate,
                                                             double start, const std::vector<double>& ppms,
                                                             std::size_t wanted);
void push_gap(std::vector<GapRecord>& gaps, std::uint64_t packetIndex, std::uint64_t start,
              std::optional<std::uint64_t> end);

}  // namespace kestrine::po32
