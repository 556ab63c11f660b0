#!/usr/bin/env node
// Newsroom item fixtures for the element builder tests, written by the npm
// MOS library (@mos-connection/helper's item writer), and a table of
// timecode texts from smpte-timecode. Run with the fixture's node_modules
// on NODE_PATH:
//
//   node write_items.js OUT_DIR
//
// OUT_DIR/<name>.xml holds one <mos> document with one <item>;
// OUT_DIR/timecodes.tsv holds "rate<TAB>drop<TAB>frames<TAB>text" lines,
// OUT_DIR/timecode_texts.tsv "rate<TAB>drop<TAB>text<TAB>frames<TAB>text again".

'use strict'

const fs = require('fs')
const path = require('path')
const XMLBuilder = require('xmlbuilder')
const helper = require('@mos-connection/helper')
const { getMosTypes } = require('@mos-connection/model')
const Timecode = require('smpte-timecode')

const outDir = process.argv[2]
if (!outDir) {
  process.stderr.write('usage: write_items.js OUT_DIR\n')
  process.exit(2)
}
fs.mkdirSync(outDir, { recursive: true })

const mosTypes = getMosTypes(true)
const s128 = (text) => mosTypes.mosString128.create(text)

const ATOM = 'http://www.w3.org/2005/Atom'
const NS = {
  '@xmlns': ATOM,
  '@xmlns:media': 'http://search.yahoo.com/mrss/',
  '@xmlns:ext': 'http://www.morvane.com/schema/atom-ext',
  '@xmlns:pm': 'http://www.morvane.com/schema/plexo/media',
  '@xmlns:pa': 'http://www.morvane.com/schema/plexo/atom',
}

function videoEntry(id, rate, start, duration) {
  return {
    entry: Object.assign({}, NS, {
      id,
      title: 'Clip ' + id,
      link: { '@rel': 'self', '@href': 'http://assets/' + id },
      'pm:media': 'video',
      'media:group': {
        'media:content': {
          '@url': 'http://m/' + id + '.mp4',
          '@type': 'video/mp4',
          '@width': '1920',
          '@framerate': String(rate),
          '@startTimecode': start,
          '@duration': duration,
        },
      },
    }),
  }
}

function timeline(markIn, markOut, loop, title, events) {
  const t = {
    '@xmlns': ATOM,
    '@xmlns:ext': 'http://www.morvane.com/schema/atom-ext',
    title,
    'ext:mark-in': markIn,
    'ext:mark-out': markOut,
    'ext:loop': loop,
  }
  if (events) t.entry = events
  return { feed: t }
}

function meta(schema, payload) {
  return { MosSchema: 'http://schema.example/' + schema, MosPayload: payload, MosScope: 'PLAYLIST' }
}

// The item as the MOS library writes it into a <mos> document.
function write(name, item) {
  const root = XMLBuilder.create('mos')
  helper.MosModel.XMLMosItem.toXML(root, item, true)
  fs.writeFileSync(path.join(outDir, name + '.xml'), root.end({ pretty: true }) + '\n')
}

function item(fields) {
  return Object.assign({ ID: s128('item1'), ObjectID: s128('OBJ1'), MOSID: 'tollary.mos', Slug: s128('Slug') }, fields)
}

write('missing_item_id', item({ ID: undefined }))
write('missing_all', { Slug: s128('nothing required') })
write('missing_obj_id', item({ ObjectID: undefined }))
write('dot_dot_obj_id', item({ ObjectID: s128('..') }))
write('dot_obj_id', item({ ObjectID: s128('.') }))
write('program_channel', item({ Channel: s128('_PROGRAM_'), ObjectSlug: s128('Object slug') }))
write('nbsp_channel', item({ Channel: s128('\u00a0') }))
write('timing', item({ Channel: s128('B'), EditorialStart: 90000, EditorialDuration: 75 }))
write('bad_timing', item({ EditorialStart: 'abc', EditorialDuration: 'x' }))
write('unsafe_ids', item({ ID: s128('x/y'), ObjectID: s128('a/b') }))
write('embedded', item({
  ObjectID: s128('EMBEDDED'),
  EditorialDuration: 100,
  MosExternalMetaData: [meta('mosObj/embedded', {
    embedded_item: { external_id: 'ext/7', fields: { f1: 'Head', f2: '', f3: 'Tail' } },
  })],
}))
write('embedded_unsafe', item({
  ObjectID: s128('EMBEDDED'),
  MosExternalMetaData: [meta('mosObj/embedded', { embedded_item: { external_id: '..', fields: { f1: 'a' } } })],
}))
write('embedded_without_payload', item({ ObjectID: s128('EMBEDDED') }))
write('second_metadata', item({
  Channel: s128('C'),
  mosAbstract: 'Abstract',
  MosExternalMetaData: [
    meta('mosObj/other', { entry: Object.assign({}, NS, { id: 'wrong', 'pm:media': 'image' }) }),
    meta('mosObj/assetEntry', {
      entry: Object.assign({}, NS, {
        id: 'urn:image/1', title: 'Still', 'pm:media': 'image',
        content: { '@type': 'image/png', '@src': 'http://i/1.png' },
      }),
    }),
  ],
}))
write('feed', item({
  mosAbstract: 'Feed abstract',
  MosExternalMetaData: [meta('mosObj/assetEntry', {
    feed: Object.assign({}, NS, {
      id: 'urn:feed/1', title: 'Feed', 'ext:duration': '12',
      entry: [videoEntry('f1', 25, '00:00:00:00', '00:00:05:00').entry],
    }),
  })],
}))
write('video', item({ Channel: s128('A'), MosExternalMetaData: [meta('mosObj/assetEntry', videoEntry('v1', 25, '00:01:00:00', '00:00:30:00'))] }))
write('timeline', item({
  Channel: s128('A'),
  mosAbstract: 'Trimmed',
  MosExternalMetaData: [
    meta('mosObj/assetEntry', videoEntry('v2', 25, '00:01:00:00', '00:00:30:00')),
    meta('mosObj/secondaryEvents', timeline('00:00:10:00', '00:00:25:00', 'true', 'Timeline for http://assets/v2')),
  ],
}))
write('timeline_only_mark_in', item({
  MosExternalMetaData: [
    meta('mosObj/assetEntry', videoEntry('v3', 25, '00:01:00:00', '00:00:30:00')),
    meta('mosObj/secondaryEvents', timeline('00:00:10:00', 'later', 'TRUE', 'My own title')),
  ],
}))
write('timeline_df', item({
  MosExternalMetaData: [
    meta('mosObj/assetEntry', videoEntry('v4', 29.97, '00:00:10;00', '00:01:00;02')),
    meta('mosObj/secondaryEvents', timeline('00:00:10;00', '00:00:40;00', 'false', '')),
  ],
}))
write('timeline_group', item({
  Channel: s128('G'),
  MosExternalMetaData: [
    meta('mosObj/assetEntry', videoEntry('v5', 25, '00:00:00:00', '00:00:30:00')),
    meta('mosObj/secondaryEvents', timeline('00:00:10:00', '00:00:25:00', 'true', '', [
      { title: 'Lower third', 'ext:quenbydbid': 'db/1', 'ext:start': '00:00:02:00', 'ext:duration': '30' },
      { title: 'Bug', 'ext:quenbydbid': '..', 'ext:duration': '5' },
    ])),
  ],
}))

// Timecode texts of frame counts, as an independent implementation writes them.
const rows = []
const rates = [[25, false], [50, false], [30, false], [29.97, true], [59.94, true]]
const frames = [0, 1, 75, 250, 300, 1500, 1799, 1800, 2100, 17982, 90000, 107892, 1000000]
for (const [rate, drop] of rates) {
  for (const f of frames) {
    rows.push([rate, drop ? 1 : 0, f, new Timecode(f, rate, drop).toString()].join('\t'))
  }
}
fs.writeFileSync(path.join(outDir, 'timecodes.tsv'), rows.join('\n') + '\n')

// Frame counts of timecode texts (what the card clocks show), by the same library.
const texts = [
  ['10:20:30:12', 25, false], ['10:20:30:12', 30, false], ['10:20:30;12', 29.97, true],
  ['00:00:00:00', 25, false], ['23:59:59:24', 25, false], ['23:59:59;29', 29.97, true], ['00:01:00;02', 29.97, true],
]
fs.writeFileSync(path.join(outDir, 'timecode_texts.tsv'), texts.map(([text, rate, drop]) => {
  const tc = new Timecode(text, rate, drop)
  return [rate, drop ? 1 : 0, text, tc.frameCount, tc.toString()].join('\t')
}).join('\n') + '\n')
