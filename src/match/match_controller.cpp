/*
 * Writes the match events it receives to the scene's call journal, in the order they arrive.
 * Events that carry a record pass through one shared helper, which turns the record into JSON;
 * MatchFound also keeps its record for later queries.
 */
#include "match/match_controller.h"

#include "platform/entity.h"
#include "platform/scene.h"
#include "shell/call_journal.h"

namespace brindle {

// Every entry point only records its call with its record; the match comes with the pitch
// set-up and the turns.

template <class Model>
void MatchController::RecordCall(const char* call, const Model& data) {
  // `call` is plain text supplied by each method, so renaming a method leaves its journal entries
  // under the old name until that text is changed too. The journal is looked up on each call, so
  // the scene must have that service before the first event.
  GetScene().Service<CallJournal>().Record(call, ToJson(data));
}

void MatchController::MatchFound(const MatchFoundModel& data) {
  RecordCall("MatchController::MatchFound", data);
  // This is a copy that replaces any earlier match's record. TestMatch() reads it, and so answers
  // false until a match has been found.
  MatchFoundData = data;
}

void MatchController::MatchPrepared(const OnGamePreparedModel& data) {
  RecordCall("MatchController::MatchPrepared", data);
}

void MatchController::GameStarting() {
  // This event carries no record, so the journal is called directly with the name alone.
  GetScene().Service<CallJournal>().Record("MatchController::GameStarting");
}

void MatchController::RequestTurn(const TurnStartModel& data) {
  RecordCall("MatchController::RequestTurn", data);
}

void MatchController::WaitForTurn(const TurnStartModel& data) {
  RecordCall("MatchController::WaitForTurn", data);
}

void MatchController::OtherPlayerAction(const PlayerActionModel& data) {
  RecordCall("MatchController::OtherPlayerAction", data);
}

void MatchController::UserActionAi(const PlayerActionModel& data) {
  RecordCall("MatchController::UserActionAi", data);
}

void MatchController::GetAimData(const AimDataModel& data) {
  RecordCall("MatchController::GetAimData", data);
}

void MatchController::TurnComplete(const TurnResultsModel& turnResult) {
  RecordCall("MatchController::TurnComplete", turnResult);
}

void MatchController::MatchOver(const OnGameEnded& data) {
  RecordCall("MatchController::MatchOver", data);
}

}  // namespace brindle
