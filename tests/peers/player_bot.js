#!/usr/bin/env node
// A scripted player device for the match server, on the stock socket.io-client with its default
// options (polling first, then the upgrade to WebSocket). It speaks the device's side of a match
// and checks the order of what the server sends.
//
//   node player_bot.js --port N --token T --user ID [options]
//     --request-ai         ask for the AI switch (the AI takes this device's shots)
//     --score              report every own shot as a goal into the opponent's goal
//     --no-shot            never shoot: every own turn passes on the server's timer
//     --quit-after N       close the connection after the N-th "on_turn_success" (the player
//                          quits: the leave packet goes out before the process ends)
//     --drop-after N       end the process after the N-th "on_turn_success" without closing
//                          anything, as a killed app drops its connection
//     --misbehave          before playing properly, send events that must be ignored
//     --no-report          never report a simulation (a device that went quiet)
//     --shot X,Y           the shot vector of its own shots (default 0.5,3 towards the
//                          opponent's goal)
//     --transports LIST    comma-separated transports (default: the client's default)
//
// Prints one line per incoming event ("in NAME"), "violation TEXT" for anything out of order,
// "ended JSON" with the final record, "refused JSON" when the request was refused, and
// "disconnect REASON"; "reported" for each simulation result it sends; "board PUKS ball@X,Y"
// with the positions of "on_game_prepared" and of every verdict, and "receipt R" with each
// verdict's receipt; "rejoined" and "prepared
// SCORE" when it joins a match already under way (it then also takes the verdict sent again
// before any turn). Exits when the connection ends, or
// when its standard input closes.
"use strict";

const { io } = require("socket.io-client");

function parseArgs(argv) {
  const o = { port: 0, token: "", user: "", requestAi: false, score: false, noShot: false,
              quitAfter: 0, dropAfter: 0, misbehave: false, noReport: false, transports: null,
              shot: [0.5, 3] };
  for (let i = 0; i < argv.length; i++) {
    const v = () => argv[++i];
    switch (argv[i]) {
      case "--port": o.port = Number(v()); break;
      case "--token": o.token = v(); break;
      case "--user": o.user = v(); break;
      case "--request-ai": o.requestAi = true; break;
      case "--score": o.score = true; break;
      case "--no-shot": o.noShot = true; break;
      case "--quit-after": o.quitAfter = Number(v()); break;
      case "--drop-after": o.dropAfter = Number(v()); break;
      case "--misbehave": o.misbehave = true; break;
      case "--no-report": o.noReport = true; break;
      case "--transports": o.transports = v().split(","); break;
      case "--shot": o.shot = v().split(",").map(Number); break;
      default: throw new Error("unknown option " + argv[i]);
    }
  }
  return o;
}

const o = parseArgs(process.argv.slice(2));
const options = { reconnection: false };
if (o.transports) options.transports = o.transports;
const socket = io(`http://127.0.0.1:${o.port}`, options);

let state = "connecting";  // then: requested, found, prepared, started, turn, ended
let home = false;
let puks = [];             // PukModel records
let ball = { x: 0, y: 0 };
let myTurn = false;
let turnResults = 0;
let aiRequested = false;
let shotThisTurn = null;    // {pukId, v: [x, y]} of the shot being simulated
let rejoined = false;       // joined a match under way
let turnSinceRejoin = false;
let quitting = false;

const say = (line) => console.log(line);
const violation = (text) => say("violation " + text);
const num = (t) => Number(t);
const fmt = (n) => String(Math.round(n * 1000) / 1000);

// The positions as one line, the puks in the order of their ids.
function sayBoard(pukList, ballX, ballY) {
  const at = (x, y) => `${Number(x).toFixed(3)},${Number(y).toFixed(3)}`;
  const sorted = [...pukList].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  say("board " + sorted.map((p) => `${p.id}@${at(p.x, p.y)}`).join(" ") + " ball@" +
      at(ballX, ballY));
}

function expectState(event, ...allowed) {
  if (!allowed.includes(state)) violation(`${event} in state ${state}`);
}

function parse(event, text) {
  if (typeof text !== "string") { violation(`${event} without a JSON string argument`); return null; }
  try { return JSON.parse(text); } catch { violation(`${event} argument does not parse`); return null; }
}

function simulationResult() {
  return {
    puks: puks.map((p) => ({ is_in_goal: false, was_in_goal: false, id: p.id,
      player_id: p.player_id, x: p.x, y: p.y, xRot: p.xRot, yRot: p.yRot, zRot: p.zRot,
      start_x: p.x, start_y: p.y, TestPuk: false })),
    ballX: fmt(ball.x), ballY: fmt(ball.y), ballX_start: fmt(ball.x), ballY_start: fmt(ball.y),
    isAwayGoal: false, isHomeGoal: false, isOwnGoal: false,
  };
}

// Stands in for the physics: the shooting puk slides twice its shot vector, clamped inside.
function simulate(action, shooterIsMe) {
  const puk = puks.find((p) => p.id === action.pukId);
  if (!puk) { violation("shot of an unknown puk " + action.pukId); return; }
  let vx = num(action.X), vy = num(action.Y);
  if (action.ai) {
    const dx = vx - num(puk.x), dy = vy - num(puk.y), len = Math.hypot(dx, dy);
    vx = len > 1e-5 ? (dx / len) * 2.75 : 0;
    vy = len > 1e-5 ? (dy / len) * 2.75 : 0;
  }
  puk.x = fmt(Math.max(-16, Math.min(16, num(puk.x) + 2 * vx)));
  puk.y = fmt(Math.max(-28, Math.min(28, num(puk.y) + 2 * vy)));
  const result = simulationResult();
  if (shooterIsMe && o.score) {
    result.ballX = "0";
    result.ballY = home ? "31" : "-31";
    if (home) result.isAwayGoal = true; else result.isHomeGoal = true;
  }
  if (!o.noReport)
    setTimeout(() => {
      socket.emit("simulation_run_result", JSON.stringify(result));
      say("reported");
    }, 20);
}

function shoot() {
  const mine = puks.filter((p) => p.player_id === o.user);
  if (mine.length === 0) { violation("no own puk"); return; }
  const puk = mine[turnResults % mine.length];
  const dir = home ? 1 : -1;
  for (let i = 0; i < 3; i++)
    socket.emit("on_user_aiming", JSON.stringify({ pukId: puk.id, angle: 90 + i, power: 1 + i }));
  const action = { ai: false, pukId: puk.id, X: String(o.shot[0]), Y: String(o.shot[1] * dir) };
  socket.emit("on_action_performed", JSON.stringify(action));
  simulate(action, true);
}

function misbehave() {
  const theirs = puks.find((p) => p.player_id !== o.user);
  const mine = puks.find((p) => p.player_id === o.user);
  socket.emit("on_action_performed", "{not json");
  socket.emit("on_action_performed", JSON.stringify({ ai: false, pukId: theirs.id, X: "1", Y: "1" }));
  socket.emit("on_action_performed", JSON.stringify({ ai: false, pukId: mine.id, X: "1e30", Y: "1" }));
  socket.emit("on_action_performed", JSON.stringify({ ai: true, pukId: mine.id, X: "0", Y: "0" }));
  socket.emit("on_user_aiming", JSON.stringify({ pukId: mine.id, angle: 1e30, power: 1 }));
  socket.emit("simulation_run_result", JSON.stringify(simulationResult()));
  socket.emit("ready_for_next_turn");
  socket.emit("on_request_ai_shot", "{}");
  socket.emit("no_such_event", "x");
  socket.emit("on_action_performed", "x".repeat(70000));
  socket.emit("on_action_performed", 42, "two", "three");
  // A flood of aim reports, far over the rate limit.
  for (let i = 0; i < 300; i++)
    socket.emit("on_user_aiming", JSON.stringify({ pukId: mine.id, angle: i, power: 1 }));
}

// Shots in the bot's own turn that are not shots of its puks; the server must ignore them.
function badShots() {
  const theirs = puks.find((p) => p.player_id !== o.user);
  const mine = puks.find((p) => p.player_id === o.user);
  socket.emit("on_action_performed", JSON.stringify({ ai: false, pukId: theirs.id, X: "1", Y: "1" }));
  socket.emit("on_action_performed", JSON.stringify({ ai: false, pukId: mine.id, X: "50", Y: "1" }));
  socket.emit("on_action_performed", JSON.stringify({ ai: false, pukId: mine.id, X: "NaN", Y: "1" }));
  socket.emit("on_action_performed", JSON.stringify({ ai: true, pukId: mine.id, X: "0", Y: "30" }));
}

socket.on("connect", () => {
  say("connect " + socket.io.engine.transport.name + " sid=" + socket.io.engine.id);
  state = "requested";
  socket.emit("request_game", JSON.stringify({ token: o.token, request_ai: o.requestAi }));
});
socket.io.engine.on("upgrade", (t) => say("upgrade " + t.name));
socket.on("connect_error", (e) => { say("connect_error " + e.message); process.exit(1); });
socket.on("disconnect", (reason) => {
  say("disconnect " + reason);
  if (!quitting) process.exit(0);
});

socket.on("request_refused", (text) => { say("refused " + text); });

socket.on("match_found", (text) => {
  say("in match_found");
  expectState("match_found", "requested");
  const m = parse("match_found", text);
  if (m && m.playerA.id !== o.user && m.playerB.id !== o.user) violation("match_found without me");
  state = "found";
});

socket.on("on_game_prepared", (text) => {
  say("in on_game_prepared");
  expectState("on_game_prepared", "found");
  const m = parse("on_game_prepared", text);
  if (!m) return;
  home = m.is_playing_home;
  puks = m.game_info.puks;
  ball = { x: num(m.game_info.ball.x), y: num(m.game_info.ball.y) };
  say(`side ${home ? "home" : "away"} puks ${puks.length}`);
  if (m.game_info.game_state === "playing") {
    rejoined = true;
    say("rejoined");
    say(`prepared ${m.game_info.home_score}:${m.game_info.away_score}`);
  }
  sayBoard(puks, m.game_info.ball.x, m.game_info.ball.y);
  state = "prepared";
  setTimeout(() => {
    if (o.misbehave) misbehave();
    socket.emit("ready_to_start");
  }, 30);
});

socket.on("on_game_started", () => {
  say("in on_game_started");
  expectState("on_game_started", "prepared");
  state = "started";
});

function turnStart(event, text, mine) {
  say("in " + event);
  expectState(event, "started", "settled");
  const m = parse(event, text);
  if (m && !(m.turn_timout > 0)) violation("turn without a turn time");
  state = "turn";
  turnSinceRejoin = true;
  myTurn = mine;
  aiRequested = false;
  shotThisTurn = null;
  if (!mine) return;
  if (o.requestAi) {
    aiRequested = true;
    socket.emit("on_request_ai_shot", JSON.stringify(simulationResult()));
  } else if (!o.noShot) {
    if (o.misbehave) badShots();
    setTimeout(shoot, 20);
  }
}
socket.on("on_request_move_action", (t) => turnStart("on_request_move_action", t, true));
socket.on("on_request_wait_action", (t) => turnStart("on_request_wait_action", t, false));

socket.on("requested_ai_shot", (text) => {
  say("in requested_ai_shot");
  if (state !== "turn" || !myTurn || !aiRequested) violation("requested_ai_shot out of place");
  const action = parse("requested_ai_shot", text);
  if (!action) return;
  if (!action.ai) violation("AI shot without the ai flag");
  socket.emit("on_action_performed", JSON.stringify(action));
  simulate(action, true);
});

socket.on("on_other_player_aiming", (text) => {
  if (state !== "turn" || myTurn) violation("on_other_player_aiming out of place");
  parse("on_other_player_aiming", text);
});

socket.on("on_other_player_action", (text) => {
  say("in on_other_player_action");
  if (state !== "turn" || myTurn) violation("on_other_player_action out of place");
  const action = parse("on_other_player_action", text);
  if (action) simulate(action, false);
});

socket.on("on_turn_success", (text) => {
  say("in on_turn_success");
  // A device that joins a match under way gets the last verdict once more and, when it joins
  // during a shot, that shot's verdict: both before its first turn.
  if (rejoined && !turnSinceRejoin) expectState("on_turn_success", "turn", "started", "settled");
  else expectState("on_turn_success", "turn");
  const m = parse("on_turn_success", text);
  if (!m) return;
  puks = m.result.puks;
  ball = { x: num(m.result.ballX), y: num(m.result.ballY) };
  sayBoard(puks, m.result.ballX, m.result.ballY);
  say(`score ${m.game_info.home_score}:${m.game_info.away_score} goal ${m.result.goalMade} foul ${m.result.foulGoal}`);
  if (m.receipt) say("receipt " + m.receipt);
  state = "settled";
  turnResults++;
  socket.emit("ready_for_next_turn");
  if (o.quitAfter && turnResults >= o.quitAfter) {
    say("quitting");
    quitting = true;
    // The engine closes once its last packets, the leave among them, are written.
    socket.io.engine.on("close", () => process.exit(0));
    setTimeout(() => process.exit(0), 2000);
    socket.close();
  }
  if (o.dropAfter && turnResults >= o.dropAfter) {
    say("dropping");
    process.exit(0);
  }
});

socket.on("on_game_ended", (text) => {
  say("in on_game_ended");
  expectState("on_game_ended", "settled", "turn", "started", "prepared");
  const m = parse("on_game_ended", text);
  say("ended " + JSON.stringify(m));
  state = "ended";
  socket.close();
  process.exit(0);
});

process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
