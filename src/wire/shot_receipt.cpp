/*
 * Folds a turn's texts into one running 64-bit hash and returns it as hex. ShotReceipt feeds one
 * Fingerprint the earlier bodies, the shot and the verdict. Every call moves the same state, so
 * reordering, adding or dropping one changes the receipts.
 */
#include "wire/shot_receipt.h"

#include <cstdint>

namespace brindle {
namespace {

// FNV-1a, 64 bits, over length-prefixed texts, so no two sequences of texts feed the same
// bytes.
class Fingerprint {
 public:
  // "ab" then "c" enters as 2:ab1:c, but "a" then "bc" as 1:a2:bc.
  Fingerprint& Text(std::string_view text) {
    Bytes(std::to_string(text.size()));
    Byte(':');
    Bytes(text);
    return *this;
  }
  Fingerprint& Flag(bool value) { return Text(value ? "1" : "0"); }
  Fingerprint& Count(size_t count) { return Text(std::to_string(count)); }

  std::string Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // Fills from the last digit, lowest four bits first, so a small hash keeps its leading zeros.
    for (int i = 15, shift = 0; i >= 0; --i, shift += 4)
      hex[size_t(i)] = kDigits[(hash_ >> shift) & 15];
    return hex;
  }

 private:
  void Byte(char c) {
    // Without the cast, 0xff would sign-extend where char is signed and flip the upper bits too,
    // so receipts would differ between platforms.
    hash_ ^= static_cast<uint8_t>(c);
    hash_ *= 0x100000001b3ull;
  }
  void Bytes(std::string_view text) {
    for (char c : text) Byte(c);
  }

  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Shared by both sides of the turn; start positions and flags are hashed for the verdict only.
void Body(Fingerprint& f, const PukModel& puk) {
  f.Text(puk.id).Text(puk.player_id).Text(puk.x).Text(puk.y);
  f.Text(puk.xRot).Text(puk.yRot).Text(puk.zRot);
}

}  // namespace

std::string ShotReceipt(const GamePositionsModel& before, const PlayerActionModel* shot,
                        const GamePositionsModel& after, std::string_view physicsVersion) {
  Fingerprint f;
  f.Text("brindle-turn-receipt-1").Text(physicsVersion);
  f.Text("before").Text(before.ballX).Text(before.ballY).Count(before.puks.size());
  for (const PukModel& puk : before.puks) Body(f, puk);
  f.Text("shot");
  if (!shot)
    f.Text("none");
  else
    f.Text(shot->ai ? "ai" : "vector").Text(shot->pukId).Text(shot->X).Text(shot->Y);
  f.Text("after").Text(after.ballX).Text(after.ballY);
  f.Flag(after.goalMade).Text(after.goalBy).Flag(after.foulGoal).Count(after.puks.size());
  for (const PukModel& puk : after.puks) {
    Body(f, puk);
    f.Text(puk.start_x).Text(puk.start_y).Flag(puk.is_in_goal).Flag(puk.was_in_goal);
    f.Flag(puk.TestPuk);
  }
  return f.Hex();
}

}  // namespace brindle
