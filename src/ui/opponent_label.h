#pragma once
// The opponent's name on a screen and, beside it, the "AI" badge, shown only when the server
// says that its AI plays: a player should know whether a person is on the other side.

#include <string_view>

namespace brindle {

class Entity;
class Text;

struct OpponentLabel {
  Text* Name = nullptr;
  Entity* AiBadge = nullptr;  // off unless the opponent is the server's AI

  void Show(std::string_view name, bool ai) const;
  void Clear() const { Show("", false); }
};

}  // namespace brindle
