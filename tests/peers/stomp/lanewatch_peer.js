// The channel-state monitor's STOMP subscriber on @stomp/stompjs over
// @stomp/tcp-wrapper, with the command line and output of the python peer
// (tollary/plugin/lanewatch/tests/stomp_peer.py):
//
//   node lanewatch_peer.js PORT COUNT [--marker=TEXT] ID=DESTINATION[|BASEURL]...
//
// One line per message: MESSAGE sub= id= dest= type= order= xml= feed=- links= body=
// (order: the header names in the order of the frame)
// (xml: `xmllint --noout` on an Atom body; feedparser is python only.)
'use strict';

const { Client } = require('@stomp/stompjs');
const { TCPWrapper } = require('@stomp/tcp-wrapper');
const { spawnSync } = require('child_process');

const port = Number(process.argv[2]);
const count = Number(process.argv[3]);
let subs = process.argv.slice(4);
let marker = null;
if (subs.length && subs[0].startsWith('--marker=')) {
  marker = subs[0].slice('--marker='.length);
  subs = subs.slice(1);
}

const messages = [];
const counted = () => (marker === null ? messages.length : messages.filter((m) => m.body.includes(marker)).length);

// stompjs reads a frame's header lines from the last to the first (so that
// the first of a repeated name wins): its object lists them backwards.
const wireOrder = (h) => Object.keys(h).reverse().join(',');

function describe(m) {
  const h = m.headers;
  const kind = h['content-type'] || '';
  let xml = '-';
  if (kind.startsWith('application/atom+xml')) {
    const lint = spawnSync('xmllint', ['--noout', '-'], { input: m.body });
    xml = lint.status === 0 ? 'ok' : 'bad';
  }
  return `MESSAGE sub=${h.subscription} id=${h['message-id']} dest=${h.destination} type=${kind} ` +
    `order=${wireOrder(h)} xml=${xml} feed=- links=${m.body.includes('http://base.test') ? 'yes' : 'no'} ` +
    `body=${m.body.replace(/\n/g, '\\n')}`;
}

let finished = false;
function finish(ok) {
  if (finished) return;
  finished = true;
  for (const m of messages) console.log(describe(m));
  if (!ok) console.log('timed out');
  client.deactivate().finally(() => process.exit(ok ? 0 : 1));
}

const client = new Client({
  webSocketFactory: () => new TCPWrapper('127.0.0.1', port),
  reconnectDelay: 0,
  heartbeatIncoming: 0,
  heartbeatOutgoing: 0,
});
client.onConnect = () => {
  for (const sub of subs) {
    const eq = sub.indexOf('=');
    const id = sub.slice(0, eq);
    const [destination, base] = sub.slice(eq + 1).split('|');
    const headers = { id };
    if (base) headers.baseurl = base;
    client.subscribe(destination, (m) => {
      messages.push(m);
      // Anything more that arrives shortly after is printed too.
      if (counted() >= count) setTimeout(() => finish(true), 500);
    }, headers);
  }
};
client.onStompError = (frame) => {
  console.log(`ERROR ${frame.headers.message}`);
};
setTimeout(() => finish(false), 30000);
client.activate();
