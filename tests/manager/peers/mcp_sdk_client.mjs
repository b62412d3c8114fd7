// Drives `velmora-lite mcp` with the official MCP TypeScript SDK client:
// node mcp_sdk_client.mjs <sdk package dir> <command> [args...]
// Prints one JSON object: the negotiated version, the server info, the tool
// names and the result of calling each tool.
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [sdkDir, command, ...args] = process.argv.slice(2);
const load = (p) => import(pathToFileURL(path.join(sdkDir, 'dist/esm', p)).href);
const { Client } = await load('client/index.js');
const { StdioClientTransport } = await load('client/stdio.js');

const client = new Client({ name: 'velmora-sdk-test', version: '1.0.0' });
const transport = new StdioClientTransport({ command, args, stderr: 'inherit' });
await client.connect(transport);

const out = {
  protocolVersion: transport._protocolVersion ?? null,
  serverVersion: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  tools: [],
  calls: {},
};
const { tools } = await client.listTools();
out.tools = tools.map((t) => t.name);
const argumentsFor = {
  get_dashboard: { range: 'all' },
  list_tasks: { range: 'all', size: 5 },
  get_task: { id: 'sdk:task-1' },
  retry_hotspots: { range: 'all', limit: 3 },
  spend_summary: { range: 'all' },
};
for (const t of tools) {
  const result = await client.callTool({ name: t.name, arguments: argumentsFor[t.name] ?? {} });
  out.calls[t.name] = { isError: result.isError ?? false, structured: result.structuredContent ?? null };
}
out.ping = await client.ping();
await client.close();
console.log(JSON.stringify(out));
