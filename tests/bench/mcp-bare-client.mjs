#!/usr/bin/env node
// A bare MCP client over the pinned SDK (tests/mcp-peers), for the MCP
// benchmark: starts the pinned filesystem server on <folder>, reads <warm>
// once with read_text_file, prints "ready", then reads each file named by a
// line of its input and prints one line for it: "<ms> <characters of the
// reply's text>". It ends when its input does.
//   node mcp-bare-client.mjs <folder> <warm>
//
// The SDK's Client speaks the protocol; the transport under it is a few
// lines of its own. The SDK's stdio transport joins every chunk the pipe
// hands it onto all it holds so far, so one long reply costs the square of
// its size (a 32 MiB file passes its 60 s request deadline); this one keeps a
// line's chunks and joins them once, as a linear reader would.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const peers = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'mcp-peers');
const require = createRequire(path.join(peers, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client');
const { deserializeMessage, serializeMessage } = require('@modelcontextprotocol/sdk/shared/stdio.js');

class LineTransport {
  constructor(command, args) {
    this.command = command;
    this.args = args;
  }

  async start() {
    this.child = spawn(this.command, this.args, { stdio: ['pipe', 'pipe', 'ignore'] });
    this.child.on('error', (e) => this.onerror?.(e));
    this.child.on('close', () => this.onclose?.());
    let held = [];
    this.child.stdout.on('data', (chunk) => {
      for (let end = chunk.indexOf(10); end !== -1; end = chunk.indexOf(10)) {
        held.push(chunk.subarray(0, end));
        const line = Buffer.concat(held).toString('utf8');
        held = [];
        chunk = chunk.subarray(end + 1);
        this.onmessage?.(deserializeMessage(line));
      }
      if (chunk.length) held.push(chunk);
    });
  }

  async send(message) {
    this.child.stdin.write(serializeMessage(message));
  }

  async close() {
    this.child.kill();
  }
}

const [folder, warm] = process.argv.slice(2);
const server = require.resolve('@modelcontextprotocol/server-filesystem/dist/index.js');
const client = new Client({ name: 'bare-bench-client', version: '1.0.0' });
await client.connect(new LineTransport(process.execPath, [server, folder]));

const read = async (file) => {
  const result = await client.callTool({ name: 'read_text_file', arguments: { path: file } });
  return result.content[0].text.length;
};

await read(warm);
console.log('ready');
for await (const file of createInterface({ input: process.stdin })) {
  const start = performance.now();
  const characters = await read(file);
  console.log(`${(performance.now() - start).toFixed(1)} ${characters}`);
}
await client.close();
