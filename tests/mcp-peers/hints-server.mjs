#!/usr/bin/env node
// A small MCP server over stdio made with the SDK whose tools carry mixed
// and missing hints, for the low-risk listing: "note" and "tidy" are the
// low-risk ones (destructive and open-world false, read-only not true).
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer({ name: 'hints-peer', version: '0.1.0' });
const tools = {
  note: { destructiveHint: false, openWorldHint: false },
  tidy: { readOnlyHint: false, destructiveHint: false, openWorldHint: false },
  peek: { readOnlyHint: true, destructiveHint: false, openWorldHint: false },
  wipe: { destructiveHint: true, openWorldHint: false },
  vague: { openWorldHint: false },
  fetch: { destructiveHint: false, openWorldHint: true },
};
for (const [name, annotations] of Object.entries(tools))
  server.registerTool(
    name,
    { description: `The ${name} tool`, inputSchema: { text: z.string().optional() }, annotations },
    async () => ({ content: [{ type: 'text', text: name }] }),
  );
await server.connect(new StdioServerTransport());
