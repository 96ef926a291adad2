#include "ui/replay_viewer.h"

#include "core/user_manager.h"
#include "match/match_controller.h"
#include "match/simulation_controller.h"
#include "net/network_manager.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widgets.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "ui/camera_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/main_view.h"
#include "ui/overlays.h"

namespace brindle {
namespace {

constexpr float kNoticeSeconds = 2.5f;

// Every picture and mesh drawn for `entity` and below it, switched on or off.
void ShowLooks(const Entity& entity, bool shown) {
  // Only the renderers are switched; the entities stay active, so hiding the live bodies does not
  // deactivate them.
  for (MeshRenderer* mesh : entity.GetComponentsInChildren<MeshRenderer>()) mesh->SetEnabled(shown);
  for (RawImage* picture : entity.GetComponentsInChildren<RawImage>()) picture->SetEnabled(shown);
}

// Changes only a to z; digits and the bytes of non-ASCII letters pass through as they are.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

}  // namespace

ReplayViewer::ReplayViewer() {
  RegisterMethod("LookUp", [this] { LookUp(); });
}

bool ReplayViewer::Finished() const {
  return playback_ && playback_->Done() && pause_ <= 0;
}

void ReplayViewer::Notice(const std::string& text) {
  LogInfo("replay: " + text);
  if (ToastManager* toast = Main<ToastManager>()) toast->ShowToast(text, kNoticeSeconds);
}

void ReplayViewer::WatchMatchAgain() {
  if (Playing() || Fetching() || !Main<MainUiController>()) return;
  askedFrom_ = Main<MainUiController>()->GetGameState();
  // From here Fetching() is true while lookups remain. Ten lookups have nine pauses of 0.5 s
  // between them, so the search waits about 4.5 game seconds, plus the requests' own time.
  lookupsLeft_ = kLookups;
  LookUp();
}

// One attempt of the search, called directly the first time and by its registered name after a
// pause. Only a match that is not stored yet is tried again; a failed request ends the search at
// once.
void ReplayViewer::LookUp() {
  // The player moved on (continued to a new start) while the match was looked up.
  if (!Main<MainUiController>() || Main<MainUiController>()->GetGameState() != askedFrom_) {
    lookupsLeft_ = 0;
    return;
  }
  NetworkManager* network = Main<NetworkManager>();
  if (!network || lookupsLeft_ <= 0) {
    lookupsLeft_ = 0;
    return Notice(kFetchFailedNotice);
  }
  --lookupsLeft_;
  // A reply can arrive after this component is gone, so the callbacks test the life token before
  // they touch any member.
  auto failed = [this, alive = LifeToken()](const std::string&) {
    if (alive.expired()) return;
    lookupsLeft_ = 0;
    Notice(kFetchFailedNotice);
  };
  network->GetMatches(
      [this, alive = LifeToken(), failed](const GetMatchesModel& page) {
        if (alive.expired()) return;
        const MatchController* match = Main<MatchController>();
        const std::optional<PlayerFoundInfo> opponent =
            match && match->MatchFoundData ? match->GetOpponentPlayer() : std::nullopt;
        // The newest match against this opponent: the one that has just ended, once stored.
        const MatchListingModel* newest = nullptr;
        // Stops at the first hit, which is the newest only because the list is taken to run from
        // new to old. With no known opponent the first match listed is accepted.
        for (const MatchListingModel& listed : page.matches) {
          if (!opponent || listed.opponent.id == opponent->id) {
            newest = &listed;
            break;
          }
        }
        if (!newest) {
          if (lookupsLeft_ > 0) return Invoke("LookUp", kLookupPause);
          return Notice(kNotStoredNotice);
        }
        // The listing already tells that there are no turns to play, so the match itself is not
        // fetched.
        if (!newest->turns_kept) {
          lookupsLeft_ = 0;
          return Notice(kNotKeptNotice);
        }
        Main<NetworkManager>()->GetMatch(
            newest->id,
            [this, alive](const GetMatchModel& stored) {
              if (!alive.expired()) Found(stored);
            },
            failed);
      },
      failed);
}

// The game state is compared again because the player may have moved on during the second request.
void ReplayViewer::Found(const GetMatchModel& stored) {
  if (!Main<MainUiController>() || Main<MainUiController>()->GetGameState() != askedFrom_) {
    lookupsLeft_ = 0;
    return;
  }
  // The conditional yields a temporary vector, which the reference keeps alive to the end of the
  // function. An empty one means there is nothing to compare with, and the stored match is
  // accepted.
  const MatchController* match = Main<MatchController>();
  const std::vector<StoredTurnModel>& own =
      match ? match->Record.Match().turns : std::vector<StoredTurnModel>{};
  // The device's own last receipt names this match's whole course; an older match against the
  // same opponent, listed while this one is not stored yet, does not hold it.
  bool ours = own.empty();
  // With own turns ending in receipt C, a stored match with A, B, C is ours and one with X, Y is
  // not. When own is empty, ours is already true, so the short circuit keeps back() from being
  // called on an empty vector.
  for (const StoredTurnModel& turn : stored.turns)
    ours = ours || turn.receipt == own.back().receipt;
  if (!ours) {
    if (lookupsLeft_ > 0) return Invoke("LookUp", kLookupPause);
    return Notice(kNotStoredNotice);
  }
  lookupsLeft_ = 0;
  // Reached without turns only if the device holds none either; otherwise no receipt could have
  // matched above.
  if (stored.turns.empty()) return Notice(kNotKeptNotice);
  Play(stored);
}

void ReplayViewer::WatchLastGoal() {
  if (Playing() || Fetching()) return;
  const MatchController* match = Main<MatchController>();
  if (!match || !match->MatchLive() || !match->Record.LastGoal()) return Notice(kNoGoalNotice);
  const SimulationController* watch = Main<SimulationController>();
  const bool shotUnderWay = match->ActionPending() || (watch && watch->SimulationRunning());
  // The player's own turn, or a shot on the pitch, needs the pitch.
  if (shotUnderWay || (match->IsUserTurn && !match->UserTurnTaken)) return Notice(kAfterShotNotice);
  // The record gives the goal as a turn index, so index 6 plays the range [6, 7), a single turn.
  const size_t goal = *match->Record.LastGoal();
  Play(match->Record.Match(), goal, goal + 1);
}

void ReplayViewer::Play(GetMatchModel match, size_t first, size_t end) {
  MainUiController* ui = Main<MainUiController>();
  if (Playing() || !ui) return;
  // The match was taken by value and is moved in, so the playback has its own turns while the live
  // record goes on changing.
  playback_ = std::make_unique<MatchPlayback>(Data, std::move(match), first, end);
  due_ = pause_ = 0;
  // The state is kept as well as the view: Update ends the replay when the state changes, and Back
  // restores the view only if it has not.
  from_ = ui->GetGameState();
  MainView* view = from_ == GameState::None ? nullptr : ui->GetMainView(from_);
  fromView_ = view ? &view->GetEntity() : nullptr;
  if (fromView_) fromView_->SetActive(false);
  if (MatchController* live = Main<MatchController>()) live->PitchInReplay = true;
  if (CameraController* camera = Main<CameraController>()) {
    // Away from a match the camera flies behind the menus; the replay is seen from the player's
    // end of the pitch.
    if (from_ != GameState::InMatch) {
      const MatchController* live = Main<MatchController>();
      camera->ZoomToPitch(!live || live->IsPlayingHome());
    }
    camera->ToggleBlur(false);
  }
  if (Bar) Bar->SetActive(true);
  // The chosen speed carries over from one replay to the next, so the label is written at each
  // start.
  if (SpeedLabel) SpeedLabel->text = std::to_string(int(Speed())) + "x";
  // The first turn's board shows at once.
  StepOnce();
  // StepOnce refreshes the status only on a change, so the first text is asked for here.
  ShowStatus();
}

void ReplayViewer::CycleSpeed() {
  // Goes 1x, 2x, 4x and round to 1x again.
  speed_ = (speed_ + 1) % kSpeeds.size();
  if (SpeedLabel) SpeedLabel->text = std::to_string(int(Speed())) + "x";
}

void ReplayViewer::Back() {
  if (!Playing()) return;
  playback_.reset();
  for (Entity* puk : puks_) GetScene().Destroy(*puk);
  puks_.clear();
  if (ball_) GetScene().Destroy(*ball_);
  ball_ = ballLook_ = nullptr;
  ShowLiveBodies(true);
  if (MatchController* live = Main<MatchController>()) live->PitchInReplay = false;
  if (Bar) Bar->SetActive(false);
  MainUiController* ui = Main<MainUiController>();
  // Where the game has moved on meanwhile (the match ended, an error), its own view is shown.
  if (!ui || ui->GetGameState() != from_) return;
  if (fromView_) fromView_->SetActive(true);
  // Only a replay started outside a match moved the camera to the pitch, so only then does it go
  // back to the menu.
  if (from_ != GameState::InMatch)
    if (CameraController* camera = Main<CameraController>()) camera->ZoomToMenu();
  ui->CheckForBlur();
}

// Does nothing without a replay, so it can be called whenever the match needs the pitch.
void ReplayViewer::GiveWay() {
  if (!Playing()) return;
  Back();
  Notice(kBackNotice);
}

void ReplayViewer::Update() {
  if (!Playing()) return;
  const MainUiController* ui = Main<MainUiController>();
  if (!ui || ui->GetGameState() != from_) return GiveWay();
  // Repeated every frame, so a puk that joins the live match during the replay is hidden too.
  ShowLiveBodies(false);
  StepPitch(GetScene().DeltaTime() * Speed());
  DrawStandIns();
}

void ReplayViewer::StepPitch(float seconds) {
  due_ += seconds;
  while (due_ >= Scene::kFixedDeltaTime && !Finished()) {
    due_ -= Scene::kFixedDeltaTime;
    if (pause_ > 0) {
      pause_ -= Scene::kFixedDeltaTime;
      continue;
    }
    StepOnce();
  }
  if (Finished()) due_ = 0;
}

void ReplayViewer::StepOnce() {
  // The state before the step is kept because a decided turn shows only as growth of Played(), and
  // a starting one only as a change of UnderWay().
  const bool wasUnderWay = playback_->UnderWay();
  const size_t decided = playback_->Played().size();
  playback_->Step();
  if (playback_->Played().size() > decided) {
    const ReplayedTurn& turn = playback_->Played().back();
    if (!turn.Agrees()) LogWarning("replay: " + ReplayLine(turn));
    pause_ = kTurnPause;
  }
  if (playback_->Played().size() > decided || playback_->UnderWay() != wasUnderWay) ShowStatus();
}

void ReplayViewer::ShowStatus() {
  if (!StatusText || !playback_) return;
  const std::vector<ReplayedTurn>& played = playback_->Played();
  const size_t total = playback_->TurnCount();
  // Counts the agreeing turns but names just the first that differs: with seven turns of which
  // only turn 3 differs, the text is "6 OF 7 TURNS AGREE: TURN 3 DIFFERS".
  if (playback_->Done()) {
    size_t agreeing = 0;
    std::optional<int> differing;
    for (const ReplayedTurn& turn : played) {
      if (turn.Agrees())
        ++agreeing;
      else if (!differing)
        differing = turn.turn;
    }
    StatusText->text = std::to_string(agreeing) + " OF " + std::to_string(total) +
                       (total == 1 ? " TURN AGREES" : " TURNS AGREE") +
                       (differing ? ": TURN " + std::to_string(*differing) + " DIFFERS" : "");
    return;
  }
  const StoredTurnModel* current = playback_->Current();
  std::string text = "TURN " + (current ? std::to_string(current->turn) : std::string("-"));
  if (current) text += " " + Upper(current->side) + " " + Upper(current->kind);
  // Between turns the last verdict is added; before the first one is decided there is none to
  // show.
  if (!playback_->UnderWay() && !played.empty())
    text += played.back().Agrees() ? ": AGREES" : ": DIFFERS FROM THE STORED VERDICT";
  StatusText->text = text;
}

void ReplayViewer::ShowLiveBodies(bool shown) {
  const MatchController* match = Main<MatchController>();
  if (match)
    for (const PukController* puk : match->GetCurrentPucks()) ShowLooks(puk->GetEntity(), shown);
  if (const Ball* ball = Main<Ball>()) ShowLooks(ball->GetEntity(), shown);
}

void ReplayViewer::DrawStandIns() {
  PitchSimulation& pitch = playback_->Pitch();
  Scene& scene = GetScene();
  const std::vector<PukController*>& replayed = pitch.Puks();
  while (puks_.size() > replayed.size()) {
    scene.Destroy(*puks_.back());
    puks_.pop_back();
  }
  const UserManager* users = Main<UserManager>();
  const std::optional<std::string> me = users ? users->GetUserId() : std::nullopt;
  for (size_t i = 0; i < replayed.size(); ++i) {
    if (i == puks_.size()) {
      Entity& puk = scene.CreateEntity("ReplayPuk");
      Entity& look = scene.CreateEntity("PukLook", &puk);
      look.SetLocalScale({Data.puk.radius, Data.puk.radius, Data.puk.height});
      look.AddComponent<MeshRenderer>(Data.puk.mesh, Data.puk.homeTexture);
      puks_.push_back(&puk);
    }
    const Entity& body = replayed[i]->GetEntity();
    puks_[i]->SetPosition(body.Position());
    puks_[i]->SetRotation(body.Rotation());
    // The local player's puks look as they do in a match.
    const bool mine = me && replayed[i]->OwnerUserId == *me;
    puks_[i]->Children()[0]->GetComponent<MeshRenderer>()->MainTexture =
        mine ? Data.puk.homeTexture : Data.puk.awayTexture;
  }
  if (!ball_) {
    ball_ = &scene.CreateEntity("ReplayBall");
    ballLook_ = &scene.CreateEntity("BallSphere", ball_);
    ballLook_->SetLocalScale(glm::vec3(2 * Data.ball.radius));
    ballLook_->AddComponent<MeshRenderer>(Data.ball.mesh, Data.ball.texture);
  }
  const Ball& ball = pitch.GetBall();
  // A ball that went into a goal leaves the pitch there, as in a match.
  ball_->SetActive(ball.GetEntity().ActiveInHierarchy());
  // The parent takes the position and the child sphere the rotation, so the ball's spin stays on
  // its look.
  ball_->SetPosition(ball.GetEntity().Position());
  if (ball.Ball3DBody) ballLook_->SetRotation(ball.Ball3DBody->Rotation());
}

}  // namespace brindle
