#!/usr/bin/env node
// A minimal match relay on the stock npm socket.io server: the baseline of the match server's
// load benchmark (bench/match). It pairs players in arrival order and drives the same events in
// the same order as the match server, but checks nothing and has no rules: aims and shots are
// forwarded, the shooter's report becomes the turn's result, and a match ends after --turns.
//
//   node match_relay.js --port N [--turns 40]
//
// Prints "listening PORT" once bound. Exits when its standard input closes.
"use strict";

const http = require("http");
const { Server } = require("socket.io");

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const port = arg("--port", 0);
const turns = arg("--turns", 40);

const httpServer = http.createServer();
const io = new Server(httpServer, { serveClient: false });
let waiting = null;

function kickOff(homeId, awayId) {
  const spots = [[0, -26], [-8, -18], [8, -18], [-5, -8], [5, -8]];
  const puks = [];
  for (const [side, owner, dir] of [["h", homeId, 1], ["a", awayId, -1]])
    spots.forEach(([x, y], i) => puks.push({ is_in_goal: false, was_in_goal: false,
      id: side + (i + 1), player_id: owner, x: String(x), y: String(y * dir), xRot: "270",
      yRot: "0", zRot: "0", start_x: String(x), start_y: String(y * dir), TestPuk: false }));
  return puks;
}

function start(home, away) {
  const m = { seats: [home, away], shooter: 0, turn: 0, count: 0, result: null, ended: false,
              puks: kickOff(home.data.id, away.data.id), phase: "preparing" };
  const player = (s) => ({ lvl: 1, id: s.data.id, name: s.data.id, original_id: 0, avatar_id: 1,
    team: { id: 0, user_id: 0, country: "", avatar_id: 1, formation_template: 0 } });
  const found = JSON.stringify({ playerA: player(home), playerB: player(away),
                                 game_info: { field_id: 1, venue_id: 1 }, TestMatch: false });
  m.seats.forEach((s, i) => {
    s.data.match = m;
    s.data.seat = i;
    s.emit("match_found", found);
    s.emit("on_game_prepared", JSON.stringify({ game_info: { current_turn: home.data.id,
      positions: { puks: m.puks, ballX: "0", ballY: "0", goalMade: false, goalBy: "", foulGoal: false },
      puks: m.puks, home_score: "0", away_score: "0", game_state: "", home_is_winner: false,
      away_is_winner: false, is_draw: false, ball: { x: "0", y: "0" } },
      level_info: { venue_id: "1", venue_name: "" }, is_playing_home: i === 0,
      home_team: { id: "", name: "", lvl: "", exp: "" }, away_team: { id: "", name: "", lvl: "", exp: "" } }));
  });
}

function other(m, s) { return m.seats[1 - s.data.seat]; }

function startTurn(m) {
  m.phase = "turn";
  m.count = 0;
  const t = JSON.stringify({ turn_timout: 20 });
  m.seats[m.shooter].emit("on_request_move_action", t);
  m.seats[1 - m.shooter].emit("on_request_wait_action", t);
}

function end(m) {
  if (m.ended) return;
  m.ended = true;
  const info = JSON.stringify({ game_info: { home_score: 0, away_score: 0, home_old_exp: 0,
    home_new_exp: 50, home_old_lvl: 1, home_new_lvl: 1, away_old_exp: 0, away_new_exp: 50,
    away_old_lvl: 1, away_new_lvl: 1, game_state: "", home_is_winner: false,
    away_is_winner: false, is_draw: true } });
  for (const s of m.seats) if (s.connected) s.emit("on_game_ended", info);
}

io.on("connection", (s) => {
  s.on("request_game", (text) => {
    s.data.id = JSON.parse(text).token;
    if (waiting && waiting.connected) { const home = waiting; waiting = null; start(home, s); }
    else waiting = s;
  });
  s.on("ready_to_start", () => {
    const m = s.data.match;
    if (m && m.phase === "preparing" && ++m.count === 2) {
      for (const p of m.seats) p.emit("on_game_started");
      startTurn(m);
    }
  });
  s.on("on_user_aiming", (text) => { const m = s.data.match; if (m) other(m, s).emit("on_other_player_aiming", text); });
  s.on("on_action_performed", (text) => {
    const m = s.data.match;
    if (!m) return;
    m.phase = "simulating";
    other(m, s).emit("on_other_player_action", text);
  });
  s.on("simulation_run_result", (text) => {
    const m = s.data.match;
    if (!m || m.phase !== "simulating") return;
    if (s.data.seat === m.shooter) m.result = JSON.parse(text);
    if (++m.count < 2) return;
    const r = m.result || JSON.parse(text);
    m.puks = r.puks;
    m.phase = "verdict";
    m.count = 0;
    const verdict = JSON.stringify({ ts: m.turn, result: { puks: r.puks, ballX: r.ballX,
      ballY: r.ballY, goalMade: false, goalBy: "", foulGoal: false },
      game_info: { current_turn: "", positions: { puks: [], ballX: "0", ballY: "0", goalMade: false,
        goalBy: "", foulGoal: false }, puks: [], home_score: "0", away_score: "0", game_state: "",
        home_is_winner: false, away_is_winner: false, is_draw: false, ball: { x: "0", y: "0" } } });
    for (const p of m.seats) p.emit("on_turn_success", verdict);
  });
  s.on("ready_for_next_turn", () => {
    const m = s.data.match;
    if (!m || m.phase !== "verdict" || ++m.count < 2) return;
    if (++m.turn >= turns) return end(m);
    m.shooter = 1 - m.shooter;
    startTurn(m);
  });
  s.on("disconnect", () => {
    if (waiting === s) waiting = null;
    if (s.data.match) end(s.data.match);
  });
});

httpServer.listen(port, "127.0.0.1", () => console.log(`listening ${httpServer.address().port}`));
process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
