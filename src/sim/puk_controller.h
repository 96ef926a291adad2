#pragma once
// One puk's body and motion: the shot's impulse, the drag tables between a shot and the end of
// its simulation, the reactions to contacts (raised on the scene's ContactSignal), the set-up
// from the server's record and the slide to a position the server sends. Picking and aiming it
// belong to the match (match/puk_aim.h).

#include <functional>
#include <glm/vec2.hpp>
#include <optional>
#include <string>

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class Body2D;
class Entity;
class MeshRenderer;
class RawImage;

class PukController final : public Component {
 public:
  std::string PukId;
  std::string OwnerUserId;
  Body2D* PukBody = nullptr;
  bool IsInGoal = false;  // the puk lies in a goal area (the goal detector keeps it)
  bool WasInGoal = false;
  MeshRenderer* PukMeshRenderer = nullptr;
  RawImage* PlayerAvatarImage = nullptr;  // the owner's avatar, hidden until it has arrived
  std::string HomeTexture;                // the look of the local player's puks
  std::string AwayTexture;                // the look of the opponent's puks
  Body2D* PukCollider = nullptr;
  bool IsTestPuk = false;      // a puk of the offline test match: no turn checks, no reports
  glm::vec2 startPosition{0};  // where the puk stood when the last shot was taken

  void FixedUpdate() override;
  void OnCollisionEnter(const Collision2D& collision) override;
  void OnCollisionExit(const Collision2D& collision) override;

  // Places the puk from the record and takes its identity; its picture is hidden until the
  // match dresses it. False (with a warning, and the puk left as it was) when the record's
  // position does not parse.
  bool SetupPuk(const PukModel& puk);
  bool PositionPuk(const PukModel& puk);
  // Slides the puk to the record's place within 0.5 s, then calls `done`. False (and no slide)
  // when the record's position does not parse.
  bool AnimatePukMovement(const PukModel& puk, std::function<void()> done);
  // Adds `dir` to the body as an instantaneous impulse.
  void ApplyForceToPuk(glm::vec2 dir);
  void OnPlayerAction();
  void OnSimulationEnded();
  void TogglePukCollider(bool on);
  // The puk as its record reports it.
  PukSnapshot Snapshot() const;

  bool CustomPhysicsEnabled() const { return _enableCustomPhysics; }

 private:
  void ApplyDrag();

  bool _enableCustomPhysics = false;
};

}  // namespace brindle
