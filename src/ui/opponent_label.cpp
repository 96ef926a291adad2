/*
 * Writes an opponent's name and switches the AI badge, skipping whichever widget is unset.
 */
#include "ui/opponent_label.h"

#include <string>

#include "platform/entity.h"
#include "platform/widgets.h"

namespace brindle {

void OpponentLabel::Show(std::string_view name, bool ai) const {
  if (Name) Name->text = std::string(name);
  if (AiBadge) AiBadge->SetActive(ai);
}

}  // namespace brindle
