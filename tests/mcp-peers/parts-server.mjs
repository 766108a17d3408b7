#!/usr/bin/env node
// A small MCP server over stdio made with the SDK whose tools answer with
// mixed content parts, errors with and without text, a long accented text,
// words with control, direction and tag characters, and one that never
// answers.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

const server = new McpServer({ name: 'parts-peer', version: '0.1.0' });
const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const answers = {
  mixed: { content: [{ type: 'text', text: 'A' }, { type: 'image', data: pixel, mimeType: 'image/png' }, { type: 'text', text: 'B' }] },
  failing: { content: [], isError: true },
  failing_text: { content: [{ type: 'text', text: 'disk full' }], isError: true },
  accented: { content: [{ type: 'text', text: 'é'.repeat(4001) }] },
  failing_marked: { content: [{ type: 'text', text: 'disk\u202E full\u0007\u{E0041}\u{E0042}' }], isError: true },
};
for (const [name, answer] of Object.entries(answers))
  server.registerTool(name, { description: `The ${name} tool`, annotations: { readOnlyHint: true, openWorldHint: false } },
    async () => answer);
server.registerTool('silent', { description: 'Never answers' }, () => new Promise(() => {}));
server.registerTool('odd\u2066name\u001b', { description: 'Reads\u202E files\u0085\u{E0049}\u{E004E}\n\tquickly' },
  async () => answers.mixed);
await server.connect(new StdioServerTransport());
