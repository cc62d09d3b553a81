// The page file itself: one document, one inline script whose hash the
// content policy names, no inline handlers, nothing loaded from elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';

const page = readFileSync(process.env.KELO_PAGE, 'utf8');
const POLICY = "default-src 'none'; script-src 'sha256-{}'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

const scripts = [...page.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/gi)];
const outsideScripts = page.replace(/<script[^>]*>[\s\S]*?<\/script>/gi, '');

test('a UTF-8 document in Chinese', () => {
  assert.ok(page.startsWith('<!DOCTYPE html>\n<html lang="zh-CN">\n'));
  assert.match(page, /<meta charset="utf-8">/);
});

test('the content policy comes first in head and names the hash of the one script', () => {
  assert.equal(scripts.length, 1, 'exactly one script');
  assert.equal(scripts[0][1], '', 'inline, without attributes');
  const digest = createHash('sha256').update(scripts[0][2], 'utf8').digest('base64');
  const head = page.slice(page.indexOf('<head>') + '<head>'.length).trimStart();
  const meta = head.match(/^<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
  assert.ok(meta, 'the first element of head is the content policy');
  assert.equal(meta[1], POLICY.replace('{}', digest), 'the hash of the script as it stands now');
});

test('no inline event handlers and nothing loaded from elsewhere', () => {
  assert.deepEqual(outsideScripts.match(/<[a-z][^>]*\son[a-z]+\s*=/gi), null);
  assert.deepEqual(outsideScripts.match(/\s(?:src|href|action|srcset)\s*=|<link\b|<iframe\b|@import|url\(/gi), null);
  assert.doesNotMatch(scripts[0][2], /\b(?:fetch|XMLHttpRequest|WebSocket|EventSource|importScripts|localStorage|sessionStorage|indexedDB)\b|document\.cookie|innerHTML|insertAdjacentHTML|eval\(/);
});

test('the built-in endpoints and update site are those of the build settings', () => {
  const base = JSON.parse(scripts[0][2].match(/const BASE = Object\.freeze\((\{[^)]*\})\);/)[1]);
  assert.deepEqual(base, {
    deepseek: process.env.KELO_DEEPSEEK_BASE_URL,
    qwen: process.env.KELO_QWEN_BASE_URL,
    ark: process.env.KELO_ARK_BASE_URL,
    openai: process.env.KELO_OPENAI_BASE_URL,
  });
  assert.equal(JSON.parse(scripts[0][2].match(/const SITE_ROOT = ("[^"]*");/)[1]), process.env.KELO_UPDATE_SITE_ROOT);
});
