/*
 * Fetches the ranking and shows it a page at a time through a fixed set of row widgets. Opening,
 * turning a page and a successful answer all lead to Show, which redraws everything from board_
 * and page_. Each fetch remembers the value asked_ had when it began; a newer fetch or Close
 * raises that number, so a late answer is recognised and dropped.
 */
#include "ui/leaderboard_panel.h"

#include "core/user_manager.h"
#include "net/network_manager.h"
#include "platform/entity.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

void Fill(const LeaderboardPanel::Row& row, const RankedPlayerModel& player) {
  // A row hidden by an earlier, shorter page has to be switched on again.
  if (row.entity) row.entity->SetActive(true);
  if (row.rank) row.rank->text = std::to_string(player.rank);
  if (row.name) row.name->text = CutName(player.name, LeaderboardPanel::kLongestName);
  if (row.level) row.level->text = std::to_string(player.level);
  if (row.experience) row.experience->text = std::to_string(player.experience);
}

void Colour(const LeaderboardPanel::Row& row, glm::vec4 colour) {
  for (Text* text : {row.rank, row.name, row.level, row.experience})
    if (text) text->Color = colour;
}

constexpr glm::vec4 kPlain{1, 1, 1, 1};
constexpr glm::vec4 kOwn{1, 0.835f, 0.31f, 1};  // the signed-in player stands out

}  // namespace

std::string CutName(const std::string& name, size_t longest) {
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    // A character begins at every byte that does not continue a UTF-8 sequence.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    // Compared before counting, so this holds at the first byte of the character after the limit.
    // With a limit of 16, a name of 16 characters is returned whole, and one of 17 becomes its
    // first 16 plus "..".
    if (characters++ == longest) return name.substr(0, i) + "..";
  }
  return name;
}

// At least 1, even with no board or no players; otherwise rounded up, so 21 players at 10 a page
// give (21 + 9) / 10 = 3.
size_t LeaderboardPanel::Pages() const {
  if (!board_ || board_->players.empty()) return 1;
  return (board_->players.size() + kRowsPerPage - 1) / kRowsPerPage;
}

void LeaderboardPanel::Open() {
  GetEntity().SetActive(true);
  board_.reset();
  page_ = 0;
  Show();
  // Must follow Show, which clears the status text.
  if (StatusText) StatusText->text = kLoading;
  NetworkManager* network = Main<NetworkManager>();
  if (!network) {
    if (StatusText) StatusText->text = kFailed;
    return;
  }
  const int asked = ++asked_;
  network->GetLeaderboard(
      [this, alive = LifeToken(), asked](const GetLeaderboardModel& board) {
        // The life token is tested first, because asked_ may not be read once the component is
        // gone.
        if (alive.expired() || asked != asked_) return;
        board_ = board;
        Show();
      },
      [this, alive = LifeToken(), asked](const std::string&) {
        if (alive.expired() || asked != asked_) return;
        if (StatusText) StatusText->text = kFailed;
      });
}

void LeaderboardPanel::Close() {
  ++asked_;  // an answer still on its way is not shown
  GetEntity().SetActive(false);
}

void LeaderboardPanel::NextPage() {
  if (page_ + 1 < Pages()) ++page_;
  Show();
}

void LeaderboardPanel::PreviousPage() {
  if (page_ > 0) --page_;
  Show();
}

void LeaderboardPanel::Show() {
  const std::vector<RankedPlayerModel> none;
  const std::vector<RankedPlayerModel>& players = board_ ? board_->players : none;
  const UserManager* users = Main<UserManager>();
  const std::optional<std::string> me = users ? users->GetUserId() : std::nullopt;
  for (size_t i = 0; i < Rows.size(); ++i) {
    // Pages count from 0: row 3 of page 2 is player 23.
    const size_t at = page_ * kRowsPerPage + i;
    if (at >= players.size()) {
      if (Rows[i].entity) Rows[i].entity->SetActive(false);
      continue;
    }
    Fill(Rows[i], players[at]);
    Colour(Rows[i], me && players[at].id == *me ? kOwn : kPlain);
  }
  // Blank while there is no board; Open and the failure callback write their own message
  // afterwards.
  if (StatusText) StatusText->text = board_ && players.empty() ? kEmpty : "";
  if (Me.entity) Me.entity->SetActive(board_.has_value());
  if (board_ && board_->me.rank > 0) {
    Fill(Me, board_->me);
  } else if (board_) {
    // An empty record switches the row on but writes its default numbers, which the lines below
    // replace.
    Fill(Me, {});
    if (Me.rank) Me.rank->text = "";
    if (Me.name) Me.name->text = kNotRanked;
    if (Me.level) Me.level->text = "";
    if (Me.experience) Me.experience->text = "";
  }
  if (PageText) {
    // Positions count from 1: page 2 of 23 players gives "21-23 OF 23", the last page being cut at
    // the list's end.
    const size_t first = page_ * kRowsPerPage + 1;
    const size_t last = std::min(players.size(), first + kRowsPerPage - 1);
    PageText->text = players.empty() ? ""
                                     : std::to_string(first) + "-" + std::to_string(last) + " OF " +
                                           std::to_string(players.size());
  }
  if (PreviousButton) PreviousButton->SetActive(page_ > 0);
  if (NextButton) NextButton->SetActive(page_ + 1 < Pages());
}

}  // namespace brindle
