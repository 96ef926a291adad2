#pragma once
// One puk: its identity, the shot's impulse, the drag tables between a shot and the end of its
// simulation, and the reactions to contacts (hit sounds, bursts, extra spin on separation).

#include <glm/vec2.hpp>
#include <string>

#include "platform/component.h"

namespace brindle {

class Body2D;
class Entity;

class PukController final : public Component {
 public:
  std::string PukId;
  std::string OwnerUserId;
  Body2D* PukBody = nullptr;
  bool IsSelected = false;
  bool IsInGoal = false;
  bool WasInGoal = false;
  Body2D* PukCollider = nullptr;
  bool IsTestPuk = false;
  float MaxShotPower = 0;      // world units of drag for full power; also the power's bound
  glm::vec2 startPosition{0};  // where the puk stood when the last shot was taken

  void FixedUpdate() override;
  void OnCollisionEnter(const Collision2D& collision) override;
  void OnCollisionExit(const Collision2D& collision) override;

  // Adds `dir` to the body as an instantaneous impulse.
  void ApplyForceToPuk(glm::vec2 dir);
  void OnPlayerAction();
  void OnSimulationEnded();
  void TogglePukCollider(bool on);
  void PlayHitSound(const Collision2D& collision);

  bool CustomPhysicsEnabled() const { return _enableCustomPhysics; }
  bool GettingAimData() const { return _gettingAimData; }

 private:
  void ApplyDrag();

  bool _enableCustomPhysics = false;
  bool _gettingAimData = false;
};

}  // namespace brindle
