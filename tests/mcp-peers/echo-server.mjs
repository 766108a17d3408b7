#!/usr/bin/env node
// A small MCP server made with the SDK, for the native tests and the
// benchmark: one tool "echo" that answers its text back.
//   node echo-server.mjs stdio
//   node echo-server.mjs http [--json]   listens on 127.0.0.1 (a free port),
//       prints "PORT n" on standard output, then one line per request
//       ("POST <session>", "DELETE <session>").
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { z } from 'zod';

function makeServer() {
  const server = new McpServer({ name: 'echo-peer', version: '1.2.3' });
  server.registerTool(
    'echo',
    {
      description: 'Answers the text back',
      inputSchema: { text: z.string() },
      annotations: { readOnlyHint: true, openWorldHint: false },
    },
    async ({ text }) => ({ content: [{ type: 'text', text }] }),
  );
  return server;
}

const mode = process.argv[2] || 'stdio';
if (mode === 'stdio') {
  await makeServer().connect(new StdioServerTransport());
} else {
  const json = process.argv.includes('--json');
  const sessions = new Map();
  const httpServer = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const text = Buffer.concat(chunks).toString('utf8');
    const body = text ? JSON.parse(text) : undefined;
    const sid = req.headers['mcp-session-id'];
    process.stdout.write(`${req.method} ${sid || '-'} ${req.headers['mcp-protocol-version'] || '-'}\n`);
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport) {
      if (sid) {
        res.writeHead(404).end();
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: json,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
  httpServer.listen(0, '127.0.0.1', () => {
    process.stdout.write(`PORT ${httpServer.address().port}\n`);
  });
}
