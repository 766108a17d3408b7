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
//   --redirect LOCATION  /api/config answers 302 to LOCATION instead
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { z } from 'zod';

const options = { token: 'good-token', version: '2025.6.1', mcp: 'api', snapshot: '- Kitchen light: on' };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, '')] = argv[i + 1];
if (options['snapshot-chars']) options.snapshot = 'é'.repeat(Number(options['snapshot-chars']));

function makeServer() {
  const server = new McpServer({ name: 'home-assistant', version: options.version });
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
      res.writeHead(302, { location: options.redirect }).end();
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
