#!/usr/bin/env node
// A stand-in Home Assistant on 127.0.0.1 (a free port) for the native tests:
// its REST version answer and its Model Context Protocol endpoint, made
// with the SDK. Prints "PORT n" on standard output, then one line per
// request: "<METHOD> <path> <authorization or ->".
//   --token T            the long-lived token it accepts (default "good-token")
//   --version V          the version /api/config gives (default "2025.6.1")
//   --location L         its location_name (default none)
//   --mcp api|sse|none   where its MCP endpoint is: /api/mcp, only the older
//                        event stream at /mcp_server/sse, or neither
//   --snapshot TEXT      the context snapshot's text
//   --snapshot-chars N   a snapshot of N characters ("é", two bytes each)
//   --redirect LOCATION  /api/config answers 302 to LOCATION instead ("{port}"
//                        in it stands for its own port)
//   --home FILE          a state script (JSON): the devices it shares, how
//                        each intent tool answers and how the devices'
//                        states change after a call; adds the live context
//                        and the intent tools, and prints one line per call:
//                        "CALL <tool> <arguments as JSON>"
//
// The state script:
//   {"devices": [{"names": [...], "domain": "light", "areas": [...],
//                 "id": "light.desk_lamp", "state": "on", "attributes": {...}}],
//    "answers": {"<tool>": "done" | "silent" | "error" | {"failed": [names]} |
//                {"text": T}},   (T: the whole answer's text, as it is)
//    "after": {"<tool>": [{"state": ..., "attributes": {...}}, ...]}}
// After a call, each device it names (by "name", or every device of its
// "domain") shows the "after" readings one per live context read, the last
// one staying.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { readFileSync } from 'node:fs';
import { z } from 'zod';

const options = { token: 'good-token', version: '2025.6.1', mcp: 'api', snapshot: '- Kitchen light: on' };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, '')] = argv[i + 1];
if (options['snapshot-chars']) options.snapshot = 'é'.repeat(Number(options['snapshot-chars']));

const home = options.home ? JSON.parse(readFileSync(options.home, 'utf8')) : null;
const INTENTS = [
  'intent__HassTurnOn', 'intent__HassTurnOff', 'light__HassLightSet', 'fan__HassFanSetSpeed',
  'intent__HassSetPosition', 'media_player__HassSetVolume', 'humidifier__HassHumidifierSetpoint',
  'climate__HassClimateSetTemperature', 'media_player__HassMediaUnpause', 'media_player__HassMediaPause',
  'todo__HassListAddItem', 'vacuum__HassVacuumStart', 'vacuum__HassVacuumReturnToBase',
];
const ARGUMENTS = ['name', 'area', 'domain', 'brightness', 'temperature', 'color', 'volume_level', 'position',
  'percentage', 'humidity', 'mode', 'item', 'search_query', 'message'];

function quoted(value) {
  return typeof value === 'string' && /^(on|off|yes|no)$/.test(value) ? `'${value}'` : String(value);
}

function liveContext() {
  const lines = ['Live Context: An overview of the areas and the devices in this smart home:'];
  for (const d of home.devices) {
    lines.push(`- names: ${d.names.join(', ')}`, `  domain: ${d.domain}`, `  state: ${quoted(d.state)}`);
    if (d.areas && d.areas.length) lines.push(`  areas: ${d.areas.join(', ')}`);
    const attributes = Object.entries(d.attributes || {});
    if (attributes.length) {
      lines.push('  attributes:');
      for (const [k, v] of attributes) lines.push(`    ${k}: ${quoted(v)}`);
    }
  }
  for (const d of home.devices)
    if (d.queue && d.queue.length) Object.assign(d, d.queue.shift());
  return lines.join('\n');
}

function devicesOf(args) {
  if (typeof args.name === 'string')
    return home.devices.filter((d) => d.names.some((n) => n.toLowerCase() === args.name.toLowerCase()));
  const domains = Array.isArray(args.domain) ? args.domain : args.domain ? [args.domain] : [];
  return home.devices.filter((d) => domains.includes(d.domain));
}

function intentAnswer(tool, args) {
  const answer = (home.answers || {})[tool] || 'done';
  if (answer === 'error') return { isError: true, content: [{ type: 'text', text: 'MatchFailedError: no such device' }] };
  if (typeof answer === 'object' && typeof answer.text === 'string') return { content: [{ type: 'text', text: answer.text }] };
  const hit = devicesOf(args);
  const after = (home.after || {})[tool];
  if (after) for (const d of hit) { d.queue = after.map((r) => ({ ...r })); Object.assign(d, d.queue.shift()); }
  const entry = (d) => ({ name: d.names[0], type: 'entity', id: d.id || `${d.domain}.x` });
  let data = { targets: [], success: hit.map(entry), failed: [] };
  if (answer === 'silent') data = { success: [], failed: [] };
  if (typeof answer === 'object' && answer.failed) {
    data.success = hit.filter((d) => !answer.failed.includes(d.names[0])).map(entry);
    data.failed = hit.filter((d) => answer.failed.includes(d.names[0])).map(entry);
  }
  const text = JSON.stringify({ speech: {}, response_type: 'action_done', data });
  return { content: [{ type: 'text', text }] };
}

function addHomeTools(server) {
  server.registerTool(
    'homeassistant__GetLiveContext',
    { description: 'What the devices show now', inputSchema: { name: z.string().optional() },
      annotations: { readOnlyHint: true } },
    async (args) => {
      process.stdout.write(`CALL homeassistant__GetLiveContext ${JSON.stringify(args)}\n`);
      return { content: [{ type: 'text', text: JSON.stringify({ success: true, result: liveContext() }) }] };
    },
  );
  const shape = Object.fromEntries(ARGUMENTS.map((k) => [k, z.any().optional()]));
  for (const tool of INTENTS)
    server.registerTool(tool, { description: `Home Assistant intent ${tool}`, inputSchema: shape }, async (args) => {
      process.stdout.write(`CALL ${tool} ${JSON.stringify(args)}\n`);
      return intentAnswer(tool, args);
    });
}

function makeServer() {
  const server = new McpServer({ name: 'home-assistant', version: options.version });
  if (home) addHomeTools(server);
  server.registerTool(
    'HassTurnOn',
    { description: 'Turns on a device', inputSchema: { name: z.string() }, annotations: { destructiveHint: true } },
    async ({ name }) => ({ content: [{ type: 'text', text: `turned on ${name}` }] }),
  );
  server.registerTool(
    'GetLiveContext',
    { description: 'What the devices show now', annotations: { readOnlyHint: true } },
    async () => ({ content: [{ type: 'text', text: options.snapshot }] }),
  );
  server.registerResource(
    'context-snapshot',
    'homeassistant://assist/context-snapshot',
    { mimeType: 'text/plain' },
    async (uri) => ({ contents: [{ uri: uri.href, text: options.snapshot }] }),
  );
  return server;
}

const streamable = new Map();
const streams = new Map();

const httpServer = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const auth = req.headers.authorization;
  process.stdout.write(`${req.method} ${url.pathname} ${auth || '-'}\n`);
  if (auth !== `Bearer ${options.token}`) {
    res.writeHead(401, { 'content-type': 'application/json' }).end('{"message":"Invalid access token"}');
    return;
  }
  if (url.pathname === '/api/config') {
    if (options.redirect) {
      res.writeHead(302, { location: options.redirect.replace('{port}', httpServer.address().port) }).end();
      return;
    }
    const config = { version: options.version, unit_system: { length: 'km' } };
    if (options.location !== undefined) config.location_name = options.location;
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(config));
    return;
  }
  if (url.pathname === '/api/real-config') {
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ version: options.version }));
    return;
  }
  if (url.pathname === '/api/mcp' && options.mcp === 'api') {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const text = Buffer.concat(chunks).toString('utf8');
    const sid = req.headers['mcp-session-id'];
    let transport = sid ? streamable.get(sid) : undefined;
    if (!transport) {
      if (sid) return void res.writeHead(404).end();
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => streamable.set(id, transport),
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, text ? JSON.parse(text) : undefined);
    return;
  }
  if (url.pathname === '/mcp_server/sse' && options.mcp === 'sse' && req.method === 'GET') {
    const transport = new SSEServerTransport('/mcp_server/messages', res);
    streams.set(transport.sessionId, transport);
    res.on('close', () => streams.delete(transport.sessionId));
    await makeServer().connect(transport);
    return;
  }
  if (url.pathname === '/mcp_server/messages' && options.mcp === 'sse' && req.method === 'POST') {
    const transport = streams.get(url.searchParams.get('sessionId'));
    if (!transport) return void res.writeHead(404).end();
    await transport.handlePostMessage(req, res);
    return;
  }
  res.writeHead(404, { 'content-type': 'text/plain' }).end('404: Not Found');
});
httpServer.listen(0, '127.0.0.1', () => process.stdout.write(`PORT ${httpServer.address().port}\n`));
