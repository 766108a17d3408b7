#!/usr/bin/env node
// A small MCP server over stdio made with the SDK whose tools answer with
// mixed content parts, errors with and without text, a long accented text,
// and one that never answers.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

const server = new McpServer({ name: 'parts-peer', version: '0.1.0' });
const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const answers = {
  mixed: { content: [{ type: 'text', text: 'A' }, { type: 'image', data: pixel, mimeType: 'image/png' }, { type: 'text', text: 'B' }] },
  failing: { content: [], isError: true },
  failing_text: { content: [{ type: 'text', text: 'disk full' }], isError: true },
  accented: { content: [{ type: 'text', text: 'é'.repeat(4001) }] },
};
for (const [name, answer] of Object.entries(answers))
  server.registerTool(name, { description: `The ${name} tool`, annotations: { readOnlyHint: true, openWorldHint: false } },
    async () => answer);
server.registerTool('silent', { description: 'Never answers' }, () => new Promise(() => {}));
await server.connect(new StdioServerTransport());
