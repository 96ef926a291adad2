/*
 * Holds a complete HTML page as a string literal compiled into the program, so serving it needs no
 * file beside the server. WebApi::Route copies it into the answer to a GET of the privacy route.
 * Its statements are prose that nothing ties to the code they describe, so a change to what is
 * stored, shown or kept needs an edit here as well.
 */
#include "server/web/privacy_page.h"

namespace brindle::server {

// The view points at a literal with static storage, so it stays valid for the whole run without a
// copy. Its length is found by counting to the first null character, which the text must therefore
// not contain.
std::string_view PrivacyPage() {
  // The html delimiter lets quotes and brackets stand unescaped in the text. The page begins right
  // after the opening bracket, so no blank line precedes the doctype.
  return R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brindle: privacy</title>
<style>
body { font-family: system-ui, sans-serif; max-width: 40em; margin: 2em auto; padding: 0 1em;
       line-height: 1.5; color: #1b1b1e; }
h1 { font-size: 1.5em; }
</style>
</head>
<body>
<h1>Privacy</h1>
<p>Brindle lets you play without an account: the first time the game starts, this server makes
a guest player for you. It asks for no e-mail address, no real name, no phone number and no
location.</p>
<h2>What the server stores</h2>
<ul>
<li>A random player id and a generated guest name, such as "Brisk Otter 417".</li>
<li>A fingerprint (a SHA-256 hash) of your current sign-in token. The token itself is kept only
on your device; the server cannot read it back. Each time the game signs in, the token is
replaced.</li>
<li>Your level, your experience points and the avatar you chose.</li>
<li>When your player was made.</li>
<li>For each finished match: the two players (or the computer), the score, the pitch, the
experience and levels afterwards, when it ended and whether a player left it.</li>
<li>For a while, each match's turns: every shot (which piece, and the shot as your device sent
it), where the pieces ended up, and the score after it. Only the two players of a match can
read its turns. They are forgotten after 30 days, and of your matches only the newest 1000 keep
theirs, unless the operator of this server set other numbers.</li>
</ul>
<h2>What other players see</h2>
<p>The leaderboard shows the best 50 players, and your own rank to you: for each, the player id,
the guest name, the avatar, the level and the experience. The opponents of your matches see
your guest name in their histories.</p>
<h2>What it does not store</h2>
<p>No IP addresses, device identifiers, advertising ids or tracking data are kept in the store,
and sign-in tokens never appear in the server's logs. Nothing is shared with or sold to anyone
else.</p>
<h2>On your device</h2>
<p>The game keeps your token, player id, chosen avatar and its settings (sound, computer
opponent, last server address). Deleting the game's data ends the link between your device and
your player; the player then stays on the server without any way to sign in to it.</p>
<h2>How long</h2>
<p>The data is kept for as long as the operator of this server keeps its data directory.
Ask the operator to delete your player at any time.</p>
</body>
</html>
)html";
}

}  // namespace brindle::server
