#!/usr/bin/env node
// A small low-risk file writer over stdio made with the SDK: "save_note"
// writes a text to a path (destructive and open-world false).
import { writeFileSync } from 'node:fs';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer({ name: 'writer-peer', version: '0.1.0' });
server.registerTool(
  'save_note',
  {
    description: 'Saves a note',
    inputSchema: { path: z.string(), text: z.string() },
    annotations: { readOnlyHint: false, destructiveHint: false, openWorldHint: false },
  },
  async ({ path, text }) => {
    writeFileSync(path, text);
    return { content: [{ type: 'text', text: `saved ${path}` }] };
  },
);
await server.connect(new StdioServerTransport());
