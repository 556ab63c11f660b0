#!/usr/bin/env node
// A newsroom system (NCS) for the gateway tests, over @mos-connection
// (installed with `npm ci` into a folder of the build tree; run with that
// node_modules on NODE_PATH).
//
//   node ncs.js OWN_LOWER OWN_UPPER OWN_QUERY GATEWAY_HOST GATEWAY_LOWER GATEWAY_UPPER [OWN_ID GATEWAY_ID]
//
// It listens on its own ports and connects to the gateway's lower and
// upper ports (no query port). The library writes its own id as mosID and
// the gateway's as ncsID (defaults "tollary.ncs" and "tollary.gateway").
// Asked for all running orders (roReqAll), it answers the list "NCS-RO0"
// followed by the running orders it created; asked for one (roReq), the
// roList of that running order as created (a roAck NACK for one it does
// not know).
// Commands are JSON lines on stdin:
//   {"id": 1, "cmd": "roCreate", "ro": "RO1", "slug": "S", "channel": "A"}
//   {"id": 2, "cmd": "xml2js", "xml": "<mos>...</mos>"}
//   {"id": 3, "cmd": "machInfo"}      (reqMachInfo; the reply is the listMachInfo read)
//   {"id": 4, "cmd": "status"}        (the device's connection status)
//   {"id": 6, "cmd": "mosReqAll"}     (also "reqAll": all MOS objects; the reply is the mosAck
//                                      read, the objects come as {"event": "mosObjects", ...} lines)
//   {"id": 7, "cmd": "mosReqObj", "obj": "42"}  (also "reqObj": one object; the reply is the
//                                      object read, a mosAck instead is an error reply)
//   {"id": 5, "cmd": "quit"}
// Running-order changes (stories: [{id, items: [ids]}]); an item is an id,
// or {"id": "A1", "video": "clip01", "channel": "A"} for a video item: its
// external metadata is an asset entry with media "video" (the clip file
// "clip01.mxf"), and its channel is given:
//   {"cmd": "roCreate", "ro": "RO1", "stories": [...]}
//   {"cmd": "insertStories", "ro": "RO1", "story": "B", "stories": [...]}
//   {"cmd": "replaceItems", "ro": "RO1", "story": "B", "item": "B1", "items": ["n1"]}
//   {"cmd": "moveStories", "ro": "RO1", "story": "B", "ids": ["C", "A"]}
//   {"cmd": "swapStories", "ro": "RO1", "ids": ["A", "C"]}
//   {"cmd": "deleteStories", "ro": "RO1", "ids": ["B"]}
//   {"cmd": "metadataReplace", "ro": "RO1", "slug": "S2"}
//   {"cmd": "deleteRO", "ro": "RO1"}
// Every reply, callback and rawMessage event is one JSON line on stdout.

'use strict'

const readline = require('readline')
const { MosConnection } = require('@mos-connection/connector')
const { getMosTypes } = require('@mos-connection/model')
const helper = require('@mos-connection/helper')

const [ownLower, ownUpper, ownQuery, host, gwLower, gwUpper, ownId, gatewayId] = process.argv.slice(2)
const mosTypes = getMosTypes(false)

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n')
}

const mos = new MosConnection({
  mosID: ownId || 'tollary.ncs',
  acceptsConnections: true,
  isNCS: true,
  profiles: { '0': true, '1': true, '2': true },
  ports: { lower: Number(ownLower), upper: Number(ownUpper), query: Number(ownQuery) },
})

mos.on('rawMessage', (source, type, message) => out({ event: 'rawMessage', source, type, message }))
mos.on('error', (e) => out({ event: 'error', text: String(e) }))
mos.on('warning', (w) => out({ event: 'warning', text: String(w) }))

let device = null
const created = new Map() // roID -> the running order sent with roCreate
let listed = 0 // roReqAll answered

// Set on the device as it is registered (before any message can reach it).
mos.onConnection((d) => {
  d.onRequestAllRunningOrders(async () => {
    out({ event: 'roReqAll', n: ++listed })
    return [{ ID: mosTypes.mosString128.create('NCS-RO0'), Slug: mosTypes.mosString128.create('zero'), Stories: [] },
      ...created.values()]
  })
  d.onRequestRunningOrder(async (id) => {
    const ro = mosTypes.mosString128.stringify(id)
    out({ event: 'roReq', ro })
    return created.get(ro) || null
  })
  // mosListAll and mosObj messages, change notices included: one line with
  // the objects' ids, statuses and slugs.
  d.onMOSObjects(async (objs) => {
    out({
      event: 'mosObjects',
      ids: objs.map((o) => mosTypes.mosString128.stringify(o.ID)),
      statuses: objs.map((o) => String(o.Status || '')),
      objs: objs.map((o) => ({ id: mosTypes.mosString128.stringify(o.ID), slug: mosTypes.mosString128.stringify(o.Slug) })),
    })
    return { ID: mosTypes.mosString128.create('0'), Revision: 0, Status: 'ACK', Description: mosTypes.mosString128.create('') }
  })
  d.onRequestMachineInfo(async () => ({
    manufacturer: mosTypes.mosString128.create('NCS'),
    model: mosTypes.mosString128.create('ncs.js'),
    hwRev: mosTypes.mosString128.create(''),
    swRev: mosTypes.mosString128.create(''),
    DOM: mosTypes.mosString128.create(''),
    SN: mosTypes.mosString128.create(''),
    ID: mosTypes.mosString128.create(ownId || 'tollary.ncs'),
    time: mosTypes.mosTime.create(Date.now()),
    mosRev: mosTypes.mosString128.create('2.8.4'),
    supportedProfiles: { deviceType: 'NCS' },
  }))
})

async function start() {
  await mos.init()
  device = await mos.connect({
    primary: {
      id: gatewayId || 'tollary.gateway',
      host,
      ports: { lower: Number(gwLower), upper: Number(gwUpper), query: 0 },
      dontUseQueryPort: true,
      timeout: 2000,
      heartbeatInterval: 1000,
    },
  })
  device.onConnectionChange((status) => out({ event: 'connectionChange', status }))
  out({ event: 'ready' })
}

const str = (t) => mosTypes.mosString128.create(t)

const ATOM_NAMESPACES = {
  '@xmlns': 'http://www.w3.org/2005/Atom',
  '@xmlns:media': 'http://search.yahoo.com/mrss/',
  '@xmlns:mam': 'http://www.morvane.com/schema/mam',
  '@xmlns:pm': 'http://www.morvane.com/schema/plexo/media',
}

// The asset entry of a clip, as the external metadata of a video item.
function videoMetadata(clip) {
  const entry = Object.assign({}, ATOM_NAMESPACES, {
    id: 'urn:clip:' + clip,
    title: 'Clip ' + clip,
    link: { '@rel': 'self', '@href': 'http://assets/' + clip },
    'pm:media': 'video',
    'mam:derivativefilename': clip + '.mxf',
    'media:group': {
      'media:content': {
        '@url': 'http://media/' + clip + '.mp4',
        '@type': 'video/mp4',
        '@framerate': '25',
        '@startTimecode': '00:00:00:00',
        '@duration': '00:00:10:00',
      },
    },
  })
  return { MosSchema: 'http://schema.example/mosObj/assetEntry', MosPayload: { entry }, MosScope: 'PLAYLIST' }
}

function item(spec) {
  const id = typeof spec === 'string' ? spec : spec.id
  const it = { ID: str(id), Slug: str('s' + id), ObjectID: str('O' + id), MOSID: 'dev.mos' }
  if (typeof spec !== 'string') {
    if (spec.channel) it.Channel = str(spec.channel)
    if (spec.video) it.MosExternalMetaData = [videoMetadata(spec.video)]
  }
  return it
}
const stories = (list) =>
  (list || []).map((st) => ({ ID: str(st.id), Slug: str('slug ' + st.id), Items: (st.items || []).map(item) }))

async function run(command) {
  switch (command.cmd) {
    case 'roCreate': {
      const ro = {
        ID: mosTypes.mosString128.create(command.ro),
        Slug: mosTypes.mosString128.create(command.slug || ''),
        Stories: stories(command.stories),
      }
      if (command.channel) ro.DefaultChannel = mosTypes.mosString128.create(command.channel)
      created.set(command.ro, ro)
      return device.sendCreateRunningOrder(ro)
    }
    case 'insertStories':
      return device.sendROInsertStories({ RunningOrderID: str(command.ro), StoryID: str(command.story) },
        stories(command.stories))
    case 'replaceItems':
      return device.sendROReplaceItems(
        { RunningOrderID: str(command.ro), StoryID: str(command.story), ItemID: str(command.item) },
        command.items.map(item))
    case 'moveStories':
      return device.sendROMoveStories({ RunningOrderID: str(command.ro), StoryID: str(command.story) },
        command.ids.map(str))
    case 'swapStories':
      return device.sendROSwapStories({ RunningOrderID: str(command.ro) }, str(command.ids[0]), str(command.ids[1]))
    case 'deleteStories':
      return device.sendRODeleteStories({ RunningOrderID: str(command.ro) }, command.ids.map(str))
    case 'metadataReplace':
      return device.sendMetadataReplace({ ID: str(command.ro), Slug: str(command.slug || '') })
    case 'deleteRO':
      return device.sendDeleteRunningOrder(str(command.ro))
    case 'machInfo':
      return device.requestMachineInfo()
    case 'status':
      return device.getConnectionStatus()
    case 'mosReqAll':
    case 'reqAll':
      return device.sendRequestAllMOSObjects()
    case 'mosReqObj':
    case 'reqObj':
      return device.sendRequestMOSObject(str(command.obj))
    case 'xml2js':
      return helper.xml2js(command.xml)
    case 'quit':
      await mos.dispose()
      setImmediate(() => process.exit(0))
      return 'bye'
    default:
      throw new Error('unknown command ' + command.cmd)
  }
}

const lines = readline.createInterface({ input: process.stdin })
lines.on('line', (line) => {
  let command
  try {
    command = JSON.parse(line)
  } catch (e) {
    out({ error: 'bad JSON: ' + e.message })
    return
  }
  run(command).then(
    (reply) => out({ id: command.id, reply }),
    (e) => out({ id: command.id, error: String(e && e.message ? e.message : e) })
  )
})
lines.on('close', () => {
  mos.dispose().finally(() => process.exit(0))
})

start().catch((e) => {
  out({ event: 'failed', text: String(e) })
  process.exit(1)
})
