// Starts pelmora-fakecloud on a free port for a peer check and collects the check's mismatches.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const fetch = require('node-fetch');

function startFake(program, seed) {
  const args = ['--port', '0'];
  if (seed) {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-peer-')), 'seed.json');
    fs.writeFileSync(file, JSON.stringify(seed));
    args.push('--seed', file);
  }
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    // A wide limit: the sanitizer build starts slowly on a loaded machine, and the wait ends once it listens.
    const timer = setTimeout(() => reject(new Error('the fake did not start: ' + output)), 60000);
    child.on('error', reject);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = /listening on (\S+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        const origin = found[1];
        resolve({
          origin,
          stop: () => child.kill('SIGTERM'),
          fail: (failure) => fetch(origin + '/__fake/failures', { method: 'POST', body: JSON.stringify(failure) }),
          journal: () => fetch(origin + '/__fake/journal').then((r) => r.json()),
        });
      }
    });
  });
}

class Checks {
  constructor(name) {
    this.name = name;
    this.failures = [];
    this.count = 0;
  }
  ok(condition, what, detail) {
    this.count++;
    if (!condition) this.failures.push(what + (detail === undefined ? '' : ': ' + JSON.stringify(detail)));
  }
  equal(actual, expected, what) {
    this.ok(JSON.stringify(actual) === JSON.stringify(expected), what, { actual, expected });
  }
  // Runs a call that must fail and hands its error to `inspect`.
  async rejects(promise, what, inspect) {
    try {
      const value = await promise;
      this.ok(false, what + ' should fail', value && (value.status || value.data || value.result));
    } catch (error) {
      inspect(error);
    }
  }
  finish() {
    for (const failure of this.failures) console.error(`${this.name}: ${failure}`);
    console.log(`${this.name}: ${this.count - this.failures.length}/${this.count} checks passed`);
    process.exitCode = this.failures.length ? 1 : 0;
  }
}

async function run(name, seed, body) {
  const checks = new Checks(name);
  const program = process.argv[2];
  if (!program) {
    console.error(`usage: node ${name}.js PATH-TO-pelmora-fakecloud`);
    process.exit(2);
  }
  const fake = await startFake(program, seed);
  try {
    await body(fake, checks);
  } catch (error) {
    checks.ok(false, 'unexpected error', String(error && error.stack ? error.stack : error));
  } finally {
    fake.stop();
  }
  checks.finish();
}

module.exports = { run, fetch };
