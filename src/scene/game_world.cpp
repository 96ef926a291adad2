/*
 * Builds what surrounds the match in a scene: physics, pitch, body templates, sound, particles and
 * camera. BuildGameWorld runs the steps, and the helpers here each read their own section of the
 * scene data, make their own entities and hand them to a controller component. Sound and particle
 * entries that can't be used are warned about and skipped, so one bad entry doesn't stop the
 * build. Templates are only registered here and run later, which is why their functions capture
 * copies of the data.
 */
#include "scene/game_world.h"

#include <algorithm>

#include "fx/contact_effects.h"
#include "fx/music_controller.h"
#include "fx/particle_controller.h"
#include "fx/sound_fx_controller.h"
#include "match/puk_aim.h"
#include "match/simulation_controller.h"
#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/scene.h"
#include "sim/pitch.h"
#include "ui/camera_controller.h"

namespace brindle {
namespace {

void BuildSound(Scene& scene, const SoundData& sound) {
  Audio& audio = scene.Service<Audio>();
  Entity& root = scene.CreateEntity("SoundFX");
  SoundFXController& controller = root.AddComponent<SoundFXController>();
  for (const SoundEffectData& effect : sound.effects) {
    // The type is checked before the clip is added, so an entry with an unknown type leaves
    // nothing behind in the audio service.
    const auto type = ParseSFXType(effect.type);
    if (!type) {
      LogWarning("scene data: unknown sound type " + effect.type);
      continue;
    }
    controller.SoundFX.push_back({*type, audio.AddClip(effect.clip.name, effect.clip.length)});
  }
  // These sources get no clip here and aren't tied to a particular effect. A count of zero or less
  // makes none.
  for (int i = 0; i < sound.sources; ++i) {
    Entity& source = scene.CreateEntity("SoundSource" + std::to_string(i), &root);
    controller.Sources.push_back(&source.AddComponent<AudioSource>());
  }

  // The music has an entity and a source of its own, outside the SoundFX controller's list, so an
  // effect can't take its source.
  Entity& music = scene.CreateEntity("Music");
  AudioSource& source = music.AddComponent<AudioSource>();
  source.SetClip(audio.AddClip(sound.music.name, sound.music.length));
  source.SetLoop(sound.music.loop);
  music.AddComponent<MusicController>().Source = &source;
}

void BuildParticles(Scene& scene, const std::vector<ParticleEffectData>& effects) {
  Entity& root = scene.CreateEntity("Particles");
  ParticleController& controller = root.AddComponent<ParticleController>();
  for (const ParticleEffectData& effect : effects) {
    const auto type = ParseParticleType(effect.type);
    // An effect without systems is refused because the template below would then leave its
    // controller with a null ParticleSystem.
    if (!type || effect.systems.empty()) {
      LogWarning("scene data: unusable particle effect " + effect.templateName);
      continue;
    }
    controller.ParticleEffectTemplates.push_back(
        {static_cast<ParticleType>(*type), effect.templateName});
    // Both captures are copies, since the loop's variables are gone when the template runs.
    scene.RegisterTemplate(effect.templateName, [effect, type](Entity& rootEntity) {
      Scene& s = rootEntity.GetScene();
      // Doubles as the mark that the root is already taken. With three systems the first lands on
      // the root and sets this, and the second and third then become children of the root.
      ParticleSystem* main = nullptr;
      for (const ParticleSystemData& data : effect.systems) {
        // The first system is the effect's own, on its root; the others are its children.
        Entity& e = main ? s.CreateEntity(data.name, &rootEntity) : rootEntity;
        if (!main) e.SetName(data.name);
        ParticleSystem& system = e.AddComponent<ParticleSystem>();
        system.SetDuration(data.duration);
        system.SetStartLifetime(data.lifetime);
        system.SetStartSpeed(data.speed);
        system.SetStartSizeMultiplier(data.size);
        system.SetStartColor(data.color);
        // Only the root's system gets the stop action, and it is also the one that the effect's
        // controller holds.
        if (!main) {
          system.SetStopAction(ParticleStopAction::Disable);
          main = &system;
        }
      }
      auto& effectController = rootEntity.AddComponent<ParticleEffectController>();
      effectController.Type = *type;
      effectController.ParticleSystem = main;
    });
  }
}

// Applies the point's position and rotation only; its field of view is not used here.
Entity& Placed(Scene& scene, const char* name, const CameraPointData& point) {
  Entity& e = scene.CreateEntity(name);
  e.SetPosition(point.position);
  e.SetEulerAngles(point.rotation);
  return e;
}

void BuildCamera(Scene& scene, const CameraData& data, const PitchData& pitch) {
  Entity& rig = scene.CreateEntity("CameraRig");
  // The rig starts at the first point of the first menu path, or at the home target when there are
  // no paths. A first path that exists must therefore hold at least one point.
  const CameraPointData& start =
      data.menuPaths.empty() ? data.inGameTargetHome : data.menuPaths.front().front();
  rig.SetPosition(start.position);
  rig.SetEulerAngles(start.rotation);
  // The lens is a child of the rig: the camera, blur and shake sit on the lens, while the
  // CameraController sits on the rig.
  Entity& lens = scene.CreateEntity("MainCamera", &rig);
  Camera& camera = lens.AddComponent<Camera>();
  camera.FieldOfView = data.menuFieldOfView;
  BlurEffect& blur = lens.AddComponent<BlurEffect>();
  blur.Strength = data.blur;
  CameraShake& shake = lens.AddComponent<CameraShake>();
  shake.shakeAmount = data.shakeAmount;

  CameraController& controller = rig.AddComponent<CameraController>();
  controller.MainCam = &camera;
  controller.BlurEffect = &blur;
  controller.CameraShake = &shake;
  // The walls' and the goals' outer edges; up is -z.
  const glm::vec2 reach{pitch.halfWidth + pitch.wallThickness,
                        pitch.halfLength + pitch.goalDepth + pitch.goalWallThickness};
  // As up is negative z, the taller of wall and goal gives the minimum and the ground the maximum.
  // A wall of 1 and a goal of 2 make z run from -2 to 0; a halfWidth of 5 with walls 0.5 thick
  // makes x run from -5.5 to 5.5.
  controller.PitchBoundsMin = {-reach, -std::max(pitch.wallHeight, pitch.goalHeight)};
  controller.PitchBoundsMax = {reach, 0};
  controller.MatchViewFill = data.matchViewFill;
  controller.MatchViewTopReserve = data.matchViewTopReserve;
  controller.InGameTargetHome = &Placed(scene, "InGameTargetHome", data.inGameTargetHome);
  controller.IngameTargetAway = &Placed(scene, "InGameTargetAway", data.inGameTargetAway);
  for (size_t i = 0; i < data.menuPaths.size(); ++i) {
    Entity& path = scene.CreateEntity("MenuPath" + std::to_string(i));
    CameraPath& points = path.AddComponent<CameraPath>();
    for (const CameraPointData& p : data.menuPaths[i]) {
      points.Points.push_back({p.position, p.rotation, p.fieldOfView});
    }
    controller.MenuPaths.push_back(&path);
  }
}

}  // namespace

void BuildGameWorld(Scene& scene, const SceneData& data) {
  BuildPhysicsSystems(scene, data);
  scene.CreateEntity("SimulationController").AddComponent<SimulationController>();
  BuildPitch(scene, data.pitch);
  RegisterBodyTemplates(scene, data);
  // A device's puk is also picked and aimed.
  const PukData puk = data.puk;
  // The outer function owns a copy of the puk data, and the inner one refers to that copy, so the
  // reference holds for as long as the registered template does.
  scene.RegisterTemplate(puk.templateName, [puk](Entity& root) {
    BuildPuk(root, puk, [&puk](Entity& dressed) { AddPukAim(dressed, puk); });
  });
  BuildSound(scene, data.sound);
  BuildParticles(scene, data.particles);
  ShowContactEffects(scene);
  BuildCamera(scene, data.camera, data.pitch);
}

}  // namespace brindle
