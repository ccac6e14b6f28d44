// The official OpenAI and Anthropic SDKs read the fake chat server's
// conformance scenarios: each must come out as the text and tool calls our
// engines read, and the SDKs' requests must use the paths and headers ours do.
//   node sdk_check.cjs <fake_chat_server>   (NODE_PATH: the installed packages)
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');

function skipOrFail(message) {
  if (process.env.HALVO_REQUIRE_NODE) {
    console.error(`FAIL: ${message}`);
    process.exit(1);
  }
  console.log(`SKIP: ${message}`);
  process.exit(77);
}

let OpenAI, Anthropic;
try {
  OpenAI = require('openai').OpenAI;
  Anthropic = require('@anthropic-ai/sdk').Anthropic;
} catch (e) {
  skipOrFail(`the SDK packages are not installed (npm ci into build/node; scripts/test.sh does it): ${e.message}`);
}

const KEY = 'sk-test';
const TOOLS = [{ name: 'list_servers', description: 'Lists servers', schema: { type: 'object', properties: {} } }];

async function waitFor(cond, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

async function viaOpenAI(url, stream) {
  const client = new OpenAI({ apiKey: KEY, baseURL: `${url}/v1`, maxRetries: 0 });
  const params = {
    model: 'model-x',
    messages: [{ role: 'user', content: 'hi' }],
    tools: TOOLS.map((t) => ({ type: 'function', function: { name: t.name, description: t.description, parameters: t.schema } })),
  };
  let message;
  let deltas = null;
  if (stream) {
    deltas = '';
    const s = client.beta.chat.completions.stream({ ...params, stream: true });
    s.on('content', (d) => { deltas += d; });
    message = (await s.finalChatCompletion()).choices[0].message;
  } else {
    message = (await client.chat.completions.create(params)).choices[0].message;
  }
  const calls = (message.tool_calls || []).map((c) => ({ id: c.id, name: c.function.name, arguments: JSON.parse(c.function.arguments) }));
  return { text: message.content || '', calls, deltas };
}

async function viaAnthropic(url, stream) {
  const client = new Anthropic({ apiKey: KEY, baseURL: url, maxRetries: 0 });
  const params = {
    model: 'model-x',
    max_tokens: 4096,
    system: '',
    messages: [{ role: 'user', content: 'hi' }],
    tools: TOOLS.map((t) => ({ name: t.name, description: t.description, input_schema: t.schema })),
  };
  let message;
  let deltas = null;
  if (stream) {
    deltas = '';
    const s = client.messages.stream(params);
    s.on('text', (d) => { deltas += d; });
    message = await s.finalMessage();
  } else {
    message = await client.messages.create(params);
  }
  const text = message.content.filter((b) => b.type === 'text').map((b) => b.text).join('\n');
  const calls = message.content.filter((b) => b.type === 'tool_use').map((b) => ({ id: b.id, name: b.name, arguments: b.input }));
  return { text, calls, deltas };
}

async function main() {
  const server = process.argv[2];
  if (!server) throw new Error('usage: sdk_check.cjs <fake_chat_server>');
  const child = spawn(server, ['--conformance'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  let hello = null;
  const requests = [];
  lines.on('line', (l) => {
    const j = JSON.parse(l);
    if (j.request) requests.push(j.request); else hello = j;
  });
  try {
    await waitFor(() => hello, 'the fake server');
    for (const c of hello.cases) {
      const got = c.protocol === 'openai' ? await viaOpenAI(hello.url, c.stream) : await viaAnthropic(hello.url, c.stream);
      assert.equal(got.text, c.text, `${c.name}: text`);
      if (c.stream) assert.equal(got.deltas, c.text, `${c.name}: streamed text`);
      assert.deepEqual(got.calls, c.calls, `${c.name}: tool calls`);

      const n = hello.cases.indexOf(c) + 1;
      await waitFor(() => requests.length >= n, `request ${n}`);
      const req = requests[n - 1];
      const header = (name) => {
        const h = req.headers.find(([k]) => k.toLowerCase() === name);
        return h ? h[1] : undefined;
      };
      assert.equal(req.method, 'POST', `${c.name}: method`);
      if (c.protocol === 'openai') {
        assert.equal(req.path, '/v1/chat/completions', `${c.name}: path`);
        assert.equal(header('authorization'), `Bearer ${KEY}`, `${c.name}: auth header`);
      } else {
        assert.equal(req.path, '/v1/messages', `${c.name}: path`);
        assert.equal(header('x-api-key'), KEY, `${c.name}: auth header`);
        assert.equal(header('anthropic-version'), '2023-06-01', `${c.name}: anthropic-version`);
      }
      assert.equal(JSON.parse(req.body).stream === true, c.stream, `${c.name}: stream flag`);
      console.log(`ok ${c.name}`);
    }
  } finally {
    child.stdin.end();
  }
}

main().then(
  () => console.log('SDK check passed'),
  (e) => {
    console.error(`FAIL: ${e.stack || e}`);
    process.exit(1);
  },
);
