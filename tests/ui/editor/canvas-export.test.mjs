import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { exportCanvasBlob } from '../../../ui/editor/canvas-export.js';

const realFetch = globalThis.fetch;
afterEach(() => {
  delete globalThis.__VISTELO__;
  globalThis.fetch = realFetch;
});

function shell(reply) {
  const calls = [];
  globalThis.__VISTELO__ = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      return reply(name, args);
    },
    convertFileSrc: (path, scheme) => `${scheme}://localhost/${encodeURIComponent(path)}`,
  };
  return calls;
}

test('the bytes go as an ArrayBuffer of the announced size to the ticket URL', async () => {
  const calls = shell(() => 'abc-ticket');
  const posts = [];
  globalThis.fetch = async (url, init) => {
    posts.push({ url, init });
    return new Response(null, { status: 204 });
  };
  const blob = new Blob([new Uint8Array([1, 2, 3, 4, 5])], { type: 'image/png' });
  await exportCanvasBlob(blob, { action: 'save', path: '/p/a.png' });
  assert.deepEqual(calls, [['begin_canvas_export', { target: { action: 'save', path: '/p/a.png' }, size: 5 }]]);
  assert.equal(posts.length, 1);
  assert.equal(posts[0].url, 'canvas-export://localhost/abc-ticket');
  assert.equal(posts[0].init.method, 'POST');
  assert.ok(posts[0].init.body instanceof ArrayBuffer, 'never a Blob body');
  assert.deepEqual([...new Uint8Array(posts[0].init.body)], [1, 2, 3, 4, 5]);
});

test('failures reject with the back end\'s text, the fallback, or the command\'s message', async () => {
  const blob = new Blob([new Uint8Array([9])]);
  shell(() => 't');
  globalThis.fetch = async () => new Response('覆盖会丢失动画帧，请另存为静态副本', { status: 500 });
  await assert.rejects(exportCanvasBlob(blob, { action: 'copy' }), { message: '覆盖会丢失动画帧，请另存为静态副本' });
  globalThis.fetch = async () => new Response('', { status: 404 });
  await assert.rejects(exportCanvasBlob(blob, { action: 'copy' }), { message: '写入图片失败' });
  globalThis.__VISTELO__.invoke = async () => { throw '仅主窗口可导出图片'; };
  let fetched = false;
  globalThis.fetch = async () => { fetched = true; return new Response(null, { status: 204 }); };
  await assert.rejects(exportCanvasBlob(blob, { action: 'copy' }), { message: '仅主窗口可导出图片' });
  assert.equal(fetched, false);
});
