// The receipts and the replay on the device, whole, against brindle-server: a match against the
// AI in which every verdict's receipt is the one the device computed and the one the server
// stored; then the end-of-match screen's WATCH AGAIN, which plays the stored match on the pitch
// and finds every turn's rest equal to its stored verdict, sends nothing and changes nothing;
// and, with one verdict changed in the store's SQLite file, reports that turn as differing.
// Where the turns are not kept, or the history cannot be fetched, a notice says so and the
// player stays on the end-of-match screen.

#include <gtest/gtest.h>

#include "core/match_events.h"
#include "core/user_manager.h"
#include "device/back_end.h"
#include "device/device_session.h"
#include "match/match_controller.h"
#include "match/stored_turns.h"
#include "net/network_manager.h"
#include "platform/entity.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"
#include "shell/game_controller.h"
#include "ui/end_game_panel_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/overlays.h"
#include "ui/replay_viewer.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

class WatchAgain : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> settings) {
    // A short match against a quick AI, which the device meets at once.
    std::vector<std::string> all{"--ai-wait",    "0", "--ai-pause", "0", "--ai-candidates", "8",
                                 "--turn-limit", "8", "--threads",  "2"};
    all.insert(all.end(), settings.begin(), settings.end());
    server_ = std::make_unique<testing::BackEnd>(BRINDLE_SERVER_PROGRAM, all);
    ASSERT_FALSE(server_->ApiHost().empty()) << "brindle-server did not start";
    device_ = std::make_unique<testing::DeviceSession>(testing::DeviceOptions{
        .apiHost = server_->ApiHost(), .seed = 5, .speed = 20, .keepEndScreen = true});
    Scene& scene = device_->GetScene();
    scene.Service<MatchEvents>().ReceiptChecked.AddListener(
        [this](const TurnReceipt& check) { checks_.push_back(check); });
    ASSERT_TRUE(device_->PlayMatch(120s)) << "the match did not end";
    ui_ = scene.Main<MainUiController>();
    end_ = ui_->GetViewController<EndGamePanelController>(GameState::EndMatch);
    viewer_ = scene.Main<ReplayViewer>();
    ASSERT_EQ(ui_->GetGameState(), GameState::EndMatch);
    device_->Idle(30);  // the end screen comes in
    ASSERT_TRUE(end_->GetEntity().ActiveInHierarchy());
  }

  Scene& GetScene() { return device_->GetScene(); }
  std::string Toast() {
    const ToastManager* toast = GetScene().Main<ToastManager>();
    return toast && toast->ToastText ? toast->ToastText->text : "";
  }

  // Presses `path` of the end-of-match screen or of the replay's bar, as a finger does.
  void Press(Entity& root, std::string_view path) {
    Entity* widget = FindByPath(root, path);
    ASSERT_NE(widget, nullptr) << path;
    ASSERT_TRUE(PressWidget(GetScene(), *widget)) << path << " did not take the press";
  }

  // WATCH AGAIN at 4x, played to its end; the turns it decided.
  std::vector<ReplayedTurn> Watch() {
    Press(end_->GetEntity(), "WatchAgainButton");
    bool playing = false;
    for (int frame = 0; frame < 600 && !playing; ++frame) {
      device_->Idle(1);
      playing = viewer_->Playing();
    }
    EXPECT_TRUE(playing) << "no replay began; notice: " << Toast();
    if (!playing) return {};
    EXPECT_FALSE(end_->GetEntity().ActiveSelf()) << "the end screen stays over the pitch";
    while (viewer_->Speed() != 4) Press(*viewer_->Bar, "SpeedButton");
    size_t standIns = 0;
    for (int frame = 0; frame < 20000 && !viewer_->Finished(); ++frame) {
      device_->Idle(1);
      standIns = std::max(standIns, GetScene().FindAllWithTag("Puk").size());
      size_t drawn = 0;
      for (const auto& entity : GetScene().Entities()) drawn += entity->Name() == "ReplayPuk";
      if (viewer_->Playback() && viewer_->Playback()->Current()) {
        EXPECT_EQ(drawn, viewer_->Playback()->Match().start.puks.size());
      }
    }
    EXPECT_TRUE(viewer_->Finished()) << "the replay did not end";
    EXPECT_EQ(standIns, 0u) << "the replay put puks on the live pitch";
    std::vector<ReplayedTurn> played = viewer_->Playback()->Played();
    status_ = viewer_->StatusText->text;
    Press(*viewer_->Bar, "BackButton");
    device_->Idle(2);
    EXPECT_FALSE(viewer_->Playing());
    EXPECT_EQ(ui_->GetGameState(), GameState::EndMatch);
    EXPECT_TRUE(end_->GetEntity().ActiveInHierarchy()) << "not back on the end screen";
    EXPECT_FALSE(viewer_->Bar->ActiveSelf());
    return played;
  }

  std::unique_ptr<testing::BackEnd> server_;
  std::unique_ptr<testing::DeviceSession> device_;
  MainUiController* ui_ = nullptr;
  EndGamePanelController* end_ = nullptr;
  ReplayViewer* viewer_ = nullptr;
  std::vector<TurnReceipt> checks_;
  std::string status_;  // the replay's last status line
};

TEST_F(WatchAgain, ReceiptsAgreeAndEveryTurnReplaysUntilAVerdictIsChangedInTheStore) {
  Start({});
  const UserManager& users = *GetScene().Main<UserManager>();
  const std::optional<GetMatchModel> stored =
      testing::NewestStoredMatch(server_->ApiHost(), users.GetUserToken());
  ASSERT_TRUE(stored && !stored->turns.empty()) << "the match is not in the player's history";

  // Every verdict's receipt, as shown, is the one the server stored and the device's own. An AI
  // shot's power is each device's own draw: when no power the server tries reproduces this
  // device's rest, the server overrules it (and says so), and the receipts rightly differ.
  ASSERT_EQ(checks_.size(), stored->turns.size());
  size_t overruled = 0;
  for (size_t i = 0; i < checks_.size(); ++i) {
    SCOPED_TRACE("turn " + std::to_string(i + 1));
    EXPECT_EQ(checks_[i].turn, stored->turns[i].turn);
    EXPECT_EQ(checks_[i].server, stored->turns[i].receipt);
    ASSERT_TRUE(checks_[i].device) << "the device did not simulate the turn";
    if (!checks_[i].Matches() && stored->turns[i].kind == "ai") {
      ++overruled;
      continue;
    }
    EXPECT_TRUE(checks_[i].Matches()) << stored->turns[i].kind << " turn, this device's "
                                      << *checks_[i].device << "; " << ToJson(stored->turns[i]);
  }
  if (overruled > 0) {
    EXPECT_GE(server_->WaitForLines("overruled", overruled, 2000ms).size(), overruled)
        << "an AI shot's receipt differs, but the server did not overrule the device";
  }
  const auto* panel = ui_->GetViewController<InGamePanelController>(GameState::InMatch);
  EXPECT_NE(panel->ReceiptText->text.find(stored->turns.back().receipt + "\nMATCHES THIS DEVICE"),
            std::string::npos)
      << panel->ReceiptText->text;

  // Watched again: every turn, in order, agrees; nothing went out and nothing changed.
  const size_t sent = device_->ResultsSent().size();
  const std::optional<int> level = users.GetUserLevel();
  const size_t kept = GetScene().Main<MatchController>()->Record.Match().turns.size();
  std::vector<ReplayedTurn> honest = Watch();
  ASSERT_EQ(honest.size(), stored->turns.size());
  for (size_t i = 0; i < honest.size(); ++i) {
    EXPECT_EQ(honest[i].turn, stored->turns[i].turn);
    EXPECT_TRUE(honest[i].Agrees()) << ReplayLine(honest[i]);
  }
  const std::string all = std::to_string(honest.size());
  EXPECT_EQ(status_, all + " OF " + all + " TURNS AGREE");
  EXPECT_EQ(device_->ResultsSent().size(), sent);
  EXPECT_FALSE(GetScene().Main<NetworkManager>()->HasConnection());
  EXPECT_EQ(users.GetUserLevel(), level);
  EXPECT_EQ(GetScene().Main<MatchController>()->Record.Match().turns.size(), kept);

  // One person's verdict moved in the store: that turn differs, named with both texts.
  const std::optional<testing::ChangedVerdict> change = testing::ChangeAVerdict(*stored, "shot");
  ASSERT_TRUE(change) << "no shot of the device's to change";
  ASSERT_TRUE(testing::SetStoredVerdict(server_->DataDirectory() / "brindle.sqlite3", stored->id,
                                        change->turn->turn, ToJson(change->verdict)));
  std::vector<ReplayedTurn> tampered = Watch();
  ASSERT_EQ(tampered.size(), stored->turns.size());
  const PukModel& moved = change->verdict.puks[change->puk];
  // The turns before it agree; those after it are played from the changed board.
  for (size_t i = 0; i < tampered.size(); ++i) {
    if (stored->turns[i].turn < change->turn->turn) {
      EXPECT_TRUE(tampered[i].Agrees()) << ReplayLine(tampered[i]);
      continue;
    }
    if (stored->turns[i].turn > change->turn->turn) continue;
    EXPECT_NE(ReplayLine(tampered[i])
                  .find("puk " + moved.id + " x: stored " + moved.x + ", replayed " +
                        change->turn->verdict.puks[change->puk].x),
              std::string::npos)
        << ReplayLine(tampered[i]);
  }
  EXPECT_NE(status_.find("TURN " + std::to_string(change->turn->turn) + " DIFFERS"),
            std::string::npos)
      << status_;
}

// Without the match's turns the end screen stays, with a notice and no network error.
TEST_F(WatchAgain, NoKeptTurnsOrNoServerIsANoticeOnTheEndScreen) {
  Start({"--history-days", "0"});
  struct Case {
    const char* name;
    std::function<void()> before;
    const char* notice;
  };
  const Case cases[] = {
      {"the turns are not kept", [] {}, ReplayViewer::kNotKeptNotice},
      {"the web API is gone", [this] { server_.reset(); }, ReplayViewer::kFetchFailedNotice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetScene().Main<ToastManager>()->ToastText->text.clear();
    c.before();
    Press(end_->GetEntity(), "WatchAgainButton");
    for (int frame = 0; frame < 600 && Toast() != c.notice; ++frame) device_->Idle(1);
    EXPECT_EQ(Toast(), c.notice);
    device_->Idle(30);
    EXPECT_FALSE(viewer_->Playing());
    EXPECT_FALSE(viewer_->Fetching());
    EXPECT_EQ(ui_->GetGameState(), GameState::EndMatch);
    EXPECT_TRUE(end_->GetEntity().ActiveInHierarchy());
    EXPECT_EQ(GetScene().Main<GameController>()->NetworkErrorCount(), 0);
  }
}

}  // namespace
}  // namespace brindle
