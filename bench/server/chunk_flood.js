// Connections to one port that either sit idle or send a chunked request whose first chunk
// extension never ends ("5;eeee..."), for a number of seconds. A flooding connection that the
// server closes is opened again, so the pressure stays the same. Prints one line at the end:
//   RESULT <bytes sent> <answers that refused> <connections opened>
//
// node chunk_flood.js --port P --connections M --seconds N --mode idle|flood --path TARGET
'use strict';
const net = require('net');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const port = Number(args.port);
const connections = Number(args.connections || 3);
const seconds = Number(args.seconds || 3);
const flood = args.mode === 'flood';
const path = args.path || '/';

const head = `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5;`;
const filler = Buffer.alloc(64 * 1024, 'e');
let sent = 0, refused = 0, opened = 0, stopping = false;
const sockets = new Set();

function open() {
  if (stopping) return;
  const socket = net.connect(port, '127.0.0.1');
  ++opened;
  sockets.add(socket);
  socket.on('error', () => {});
  socket.on('data', (data) => {
    if (/^HTTP\/1\.1 4\d\d/.test(data.toString('latin1', 0, 12))) ++refused;
  });
  socket.on('close', () => {
    sockets.delete(socket);
    if (flood) setImmediate(open);
  });
  if (!flood) return;
  socket.on('connect', () => {
    const pump = () => {
      while (!stopping && !socket.destroyed) {
        sent += filler.length;
        if (!socket.write(filler)) return socket.once('drain', pump);
      }
    };
    sent += head.length;
    socket.write(head);
    pump();
  });
}

for (let i = 0; i < connections; ++i) open();
setTimeout(() => {
  stopping = true;
  console.log(`RESULT ${sent} ${refused} ${opened}`);
  for (const socket of sockets) socket.destroy();
  process.exit(0);
}, seconds * 1000);
