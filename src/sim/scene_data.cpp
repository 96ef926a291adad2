/*
 * Turns the JSON scene description into a SceneData, all or nothing. LoadSceneData fetches the
 * text and ParseSceneData walks it with a single Reader, which checks the kind of each value as it
 * is read. After the first problem the Reader hands out empty values, so the parser can run
 * straight through and ask once, at the end, whether everything was good. Kinds are checked but
 * ranges are not: a negative radius gets through.
 */
#include "sim/scene_data.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/assets.h"
#include "platform/log.h"

namespace brindle {
namespace {

using Json = nlohmann::json;

// Reads typed values out of the document, remembering the first problem with its key path.
class Reader {
 public:
  // The type asked for picks the check. T must be one of the types listed below; a new one needs
  // its own branch, or the function would end without returning a value.
  template <class T>
  T Get(const Json& object, const char* key) {
    if (!ok_) return T{};
    if (!object.is_object() || !object.contains(key)) return Fail<T>(key, "is missing");
    const Json& value = object.at(key);
    if constexpr (std::is_same_v<T, float>) {
      // A whole number is accepted here, so 2 reads as 2.0. The integer check below is stricter
      // and refuses 2.0.
      if (!value.is_number()) return Fail<T>(key, "is not a number");
      return value.get<float>();
    } else if constexpr (std::is_same_v<T, int>) {
      if (!value.is_number_integer()) return Fail<T>(key, "is not an integer");
      return value.get<int>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!value.is_boolean()) return Fail<T>(key, "is not true or false");
      return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!value.is_string()) return Fail<T>(key, "is not a text");
      return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, glm::vec3>) {
      if (!value.is_array() || value.size() != 3 || !value[0].is_number() ||
          !value[1].is_number() || !value[2].is_number()) {
        return Fail<T>(key, "is not three numbers");
      }
      return glm::vec3(value[0].get<float>(), value[1].get<float>(), value[2].get<float>());
    } else if constexpr (std::is_same_v<T, glm::vec4>) {
      if (!value.is_string()) return Fail<T>(key, "is not a colour text");
      auto colour = ParseColour(value.get<std::string>());
      if (!colour) return Fail<T>(key, "is not a #RRGGBBAA colour");
      return *colour;
    }
  }

  const Json& Object(const Json& object, const char* key) {
    // Static because a reference to it is returned. Otherwise the reference points into the parsed
    // document, which must outlive it.
    static const Json empty = Json::object();
    return Nested(object, key, &Json::is_object, "is not an object", empty);
  }

  const Json& Array(const Json& object, const char* key) {
    // An empty list makes a loop over a failed read run zero times.
    static const Json empty = Json::array();
    return Nested(object, key, &Json::is_array, "is not a list", empty);
  }

  bool Ok() const { return ok_; }
  const std::string& Problem() const { return problem_; }

 private:
  // The member `key` when it is of the kind `is`; else `empty`, and the problem is noted.
  const Json& Nested(const Json& object, const char* key, bool (Json::*is)() const noexcept,
                     const char* what, const Json& empty) {
    if (!ok_) return empty;
    // The order matters: `at` throws on a missing key, so it is reached only after `contains` has
    // said yes.
    if (!object.is_object() || !object.contains(key) || !(object.at(key).*is)()) {
      // T is spelled out as a reference. Deduced, it would be a plain Json, and the function would
      // return a reference to a temporary copy.
      return Fail<const Json&>(key, what, empty);
    }
    return object.at(key);
  }

  template <class T>
  T Fail(const char* key, const char* what) {
    Fail(key, what);
    return T{};
  }
  template <class T>
  T Fail(const char* key, const char* what, T fallback) {
    Fail(key, what);
    return fallback;
  }
  // Only the first problem is kept, since later ones may merely follow from it. The text names the
  // key alone, as in "radius" is missing, not the object it was looked up in.
  void Fail(const char* key, const char* what) {
    if (ok_) problem_ = std::string("\"") + key + "\" " + what;
    ok_ = false;
  }

  bool ok_ = true;
  std::string problem_;
};

// Fills the fields that ball and puk share. They sit in the same JSON object as the fields the
// caller reads afterwards.
void ReadBody(Reader& r, const Json& j, BodyData& body) {
  body.templateName = r.Get<std::string>(j, "template");
  body.radius = r.Get<float>(j, "radius");
  body.mass = r.Get<float>(j, "mass");
  body.friction = r.Get<float>(j, "friction");
  body.restitution = r.Get<float>(j, "restitution");
  body.drag = r.Get<float>(j, "drag");
  body.angularDrag = r.Get<float>(j, "angularDrag");
  body.mesh = r.Get<std::string>(j, "mesh");
}

// The values are matched to ClipData by position, so this order must follow the order of its
// fields.
ClipData ReadClip(Reader& r, const Json& j) {
  return {r.Get<std::string>(j, "name"), r.Get<float>(j, "length"), r.Get<bool>(j, "loop")};
}

// Without `withFieldOfView` the field of view stays 0 and a missing "fov" is no problem; the
// in-game targets are read that way.
CameraPointData ReadCameraPoint(Reader& r, const Json& j, bool withFieldOfView) {
  CameraPointData point{r.Get<glm::vec3>(j, "position"), r.Get<glm::vec3>(j, "rotation"), 0};
  if (withFieldOfView) point.fieldOfView = r.Get<float>(j, "fov");
  return point;
}

}  // namespace

// Takes exactly a # and eight hex digits, and scales each pair to 0..1: "#FF8000FF" gives 1,
// 128/255 (about 0.502), 0 and 1. A six-digit colour without alpha is refused.
std::optional<glm::vec4> ParseColour(std::string_view text) {
  if (text.size() != 9 || text[0] != '#') return std::nullopt;
  glm::vec4 colour;
  for (int i = 0; i < 4; ++i) {
    unsigned value = 0;
    const char* first = text.data() + 1 + 2 * i;
    auto [end, ec] = std::from_chars(first, first + 2, value, 16);
    // from_chars stops at the first character that is no hex digit and still reports success, so
    // "1G" would read as 1. Comparing `end` catches that.
    if (ec != std::errc() || end != first + 2) return std::nullopt;
    colour[i] = static_cast<float>(value) / 255.0f;
  }
  return colour;
}

std::optional<SceneData> ParseSceneData(std::string_view json) {
  // The `false` turns exceptions off: malformed text comes back as a discarded value, which the
  // next line tests.
  const Json doc = Json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    LogWarning("scene data: not a JSON object");
    return std::nullopt;
  }
  Reader r;
  SceneData data;
  // If "physics" itself is missing, Object notes that and returns an empty object. Get then
  // returns 0 at once, so the warning names "physics" and not the key inside it.
  data.maxBallSpinDuration = r.Get<int>(r.Object(doc, "physics"), "maxBallSpinDuration");

  const Json& pitch = r.Object(doc, "pitch");
  PitchData& p = data.pitch;
  p.halfWidth = r.Get<float>(pitch, "halfWidth");
  p.halfLength = r.Get<float>(pitch, "halfLength");
  p.wallThickness = r.Get<float>(pitch, "wallThickness");
  p.wallFriction = r.Get<float>(pitch, "wallFriction");
  p.wallRestitution = r.Get<float>(pitch, "wallRestitution");
  p.goalHalfWidth = r.Get<float>(pitch, "goalHalfWidth");
  p.goalDepth = r.Get<float>(pitch, "goalDepth");
  p.goalWallThickness = r.Get<float>(pitch, "goalWallThickness");
  p.postRadius = r.Get<float>(pitch, "postRadius");
  p.postRestitution = r.Get<float>(pitch, "postRestitution");
  p.goalAreaStart = r.Get<float>(pitch, "goalAreaStart");
  p.texture = r.Get<std::string>(pitch, "texture");
  p.wallHeight = r.Get<float>(pitch, "wallHeight");
  p.goalHeight = r.Get<float>(pitch, "goalHeight");

  const Json& ball = r.Object(doc, "ball");
  ReadBody(r, ball, data.ball);
  data.ball.z = r.Get<float>(ball, "z");
  data.ball.spinModifier = r.Get<float>(ball, "spinModifier");
  data.ball.dragWhenGoalIsMade = r.Get<float>(ball, "dragWhenGoalIsMade");
  data.ball.texture = r.Get<std::string>(ball, "texture");

  const Json& puk = r.Object(doc, "puk");
  ReadBody(r, puk, data.puk);
  data.puk.height = r.Get<float>(puk, "height");
  data.puk.maxShotPower = r.Get<float>(puk, "maxShotPower");
  data.puk.fullPowerDrag = r.Get<float>(puk, "fullPowerDrag");
  data.puk.aimAngleOffset = r.Get<float>(puk, "aimAngleOffset");
  data.puk.aimDataSendRate = r.Get<float>(puk, "aimDataSendRate");
  data.puk.shotPowerMultiplier = r.Get<float>(puk, "shotPowerMultiplier");
  data.puk.homeTexture = r.Get<std::string>(puk, "homeTexture");
  data.puk.awayTexture = r.Get<std::string>(puk, "awayTexture");
  const Json& arrow = r.Object(puk, "aimArrow");
  data.puk.aimArrowStart = r.Get<float>(arrow, "start");
  // Order counts: the length at no power comes first, the length at full power second.
  data.puk.aimArrowLength = {r.Get<float>(arrow, "lengthAtNoPower"),
                             r.Get<float>(arrow, "lengthAtFullPower")};
  data.puk.aimArrowWidth = r.Get<float>(arrow, "width");

  const Json& sound = r.Object(doc, "sound");
  data.sound.sources = r.Get<int>(sound, "sources");
  // An empty list is accepted. An entry that is not an object fails at its first key, as "type" is
  // missing.
  for (const Json& effect : r.Array(sound, "effects")) {
    data.sound.effects.push_back(
        {r.Get<std::string>(effect, "type"), ReadClip(r, r.Object(effect, "clip"))});
  }
  data.sound.music = ReadClip(r, r.Object(sound, "music"));

  for (const Json& effect : r.Array(doc, "particles")) {
    // The systems start empty and are filled by the loop below, before the effect is moved into
    // the list.
    ParticleEffectData e{
        r.Get<std::string>(effect, "type"), r.Get<std::string>(effect, "template"), {}};
    for (const Json& system : r.Array(effect, "systems")) {
      e.systems.push_back({r.Get<std::string>(system, "name"), r.Get<float>(system, "duration"),
                           r.Get<float>(system, "lifetime"), r.Get<float>(system, "speed"),
                           r.Get<float>(system, "size"), r.Get<glm::vec4>(system, "color")});
    }
    data.particles.push_back(std::move(e));
  }

  const Json& camera = r.Object(doc, "camera");
  CameraData& c = data.camera;
  c.menuFieldOfView = r.Get<float>(camera, "menuFieldOfView");
  c.blur = r.Get<float>(camera, "blur");
  c.matchViewFill = r.Get<float>(camera, "matchViewFill");
  c.matchViewTopReserve = r.Get<float>(camera, "matchViewTopReserve");
  c.shakeAmount = r.Get<float>(camera, "shakeAmount");
  c.inGameTargetHome = ReadCameraPoint(r, r.Object(camera, "inGameTargetHome"), false);
  c.inGameTargetAway = ReadCameraPoint(r, r.Object(camera, "inGameTargetAway"), false);
  for (const Json& path : r.Array(camera, "menuPaths")) {
    std::vector<CameraPointData> points;
    // A path is a bare list element without a key, so the Reader's keyed lookups cannot check it;
    // it is tested here and ends the parse directly.
    if (!path.is_array()) {
      LogWarning("scene data: a menu path is not a list of points");
      return std::nullopt;
    }
    for (const Json& point : path) points.push_back(ReadCameraPoint(r, point, true));
    c.menuPaths.push_back(std::move(points));
  }

  // The only place the Reader's verdict is asked. Until here `data` may hold zeros and empty texts
  // from failed reads, so nothing above should act on its values.
  if (!r.Ok()) {
    LogWarning("scene data: " + r.Problem());
    return std::nullopt;
  }
  return data;
}

// Empty both when the file cannot be read and when its content is refused. No warning is added
// here for an unreadable file. Nothing is cached, so each call reads and parses again.
std::optional<SceneData> LoadSceneData() {
  const auto text = ReadTextFile(AssetPath("scene.json"));
  if (!text) return std::nullopt;
  return ParseSceneData(*text);
}

}  // namespace brindle
