// The official Dropbox JavaScript SDK against the fake Dropbox: each call must behave in the library as
// the real service makes it behave.
'use strict';
const crypto = require('crypto');
const { Dropbox, DropboxAuth } = require('dropbox');
const { run, fetch } = require('./fake');

function contentHash(bytes) {
  const blocks = [];
  for (let at = 0; at < bytes.length; at += 4 * 1024 * 1024) {
    blocks.push(crypto.createHash('sha256').update(bytes.subarray(at, at + 4 * 1024 * 1024)).digest());
  }
  return crypto.createHash('sha256').update(Buffer.concat(blocks)).digest('hex');
}

const redirect = 'http://127.0.0.1:53682/auth';

run('dropbox-peer', { dropbox: { redirectUris: [redirect] } }, async (fake, check) => {
  const rewrite = (url) => url.replace(/^https:\/\/(api|content|notify)\.dropboxapi\.com/, fake.origin)
    .replace(/^https:\/\/(www\.)?dropbox\.com/, fake.origin);
  const localFetch = (url, options) => fetch(rewrite(url), options);
  const dbx = new Dropbox({ accessToken: 'T', fetch: localFetch });

  const account = await dbx.usersGetCurrentAccount();
  check.equal(account.status, 200, 'get_current_account status');
  check.ok(account.result.account_id.startsWith('dbid:') && account.result.email.includes('@'), 'account fields', account.result);

  const folder = await dbx.filesCreateFolderV2({ path: '/Peer', autorename: false });
  check.equal(folder.result.metadata.path_lower, '/peer', 'create_folder_v2 path');
  check.ok(!('.tag' in folder.result.metadata), 'create_folder_v2 metadata has no .tag');

  const small = await dbx.filesUpload({ path: '/Peer/a.txt', contents: 'hello', mode: 'add' });
  check.equal(small.result.content_hash, '9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50', 'upload content_hash');
  check.equal(small.result.size, 5, 'upload size');

  const big = crypto.randomBytes(5 * 1024 * 1024 + 3);
  const start = await dbx.filesUploadSessionStart({ contents: big.subarray(0, 4 * 1024 * 1024), close: false });
  const sessionId = start.result.session_id;
  await check.rejects(
    dbx.filesUploadSessionAppendV2({ cursor: { session_id: sessionId, offset: 1 }, contents: big.subarray(0, 10) }),
    'append at a wrong offset', (error) => {
      check.equal(error.status, 409, 'incorrect_offset status');
      check.equal(error.error.error['.tag'], 'incorrect_offset', 'incorrect_offset tag');
      check.equal(error.error.error.correct_offset, 4 * 1024 * 1024, 'correct_offset');
    });
  await dbx.filesUploadSessionAppendV2({ cursor: { session_id: sessionId, offset: 4 * 1024 * 1024 },
    contents: big.subarray(4 * 1024 * 1024, 5 * 1024 * 1024) });
  const finished = await dbx.filesUploadSessionFinish({
    cursor: { session_id: sessionId, offset: 5 * 1024 * 1024 },
    commit: { path: '/Peer/big.bin', mode: 'add' },
    contents: big.subarray(5 * 1024 * 1024),
  });
  check.equal(finished.result.size, big.length, 'session size');
  check.equal(finished.result.content_hash, contentHash(big), 'session content_hash');

  const named = await dbx.filesUpload({ path: '/Peer/é.txt', contents: Buffer.from('accent') });
  check.equal(named.result.name, 'é.txt', 'non-ASCII name through the upload header');
  const download = await dbx.filesDownload({ path: '/Peer/é.txt' });
  check.equal(download.result.name, 'é.txt', 'Dropbox-API-Result decoded');
  check.equal(Buffer.from(download.result.fileBinary).toString(), 'accent', 'downloaded bytes');
  const bigDownload = await dbx.filesDownload({ path: '/Peer/big.bin' });
  check.ok(Buffer.from(bigDownload.result.fileBinary).equals(big), 'big download byte for byte');

  const names = [];
  let page = await dbx.filesListFolder({ path: '/Peer', limit: 2 });
  let pages = 1;
  names.push(...page.result.entries.map((e) => e['.tag'] + ':' + e.name));
  while (page.result.has_more) {
    page = await dbx.filesListFolderContinue({ cursor: page.result.cursor });
    names.push(...page.result.entries.map((e) => e['.tag'] + ':' + e.name));
    pages++;
  }
  check.equal(pages, 2, 'list_folder pages at limit 2');
  check.equal(names.sort(), ['file:a.txt', 'file:big.bin', 'file:é.txt'], 'listed entries');
  const cursor = page.result.cursor;

  const moved = await dbx.filesMoveV2({ from_path: '/Peer/a.txt', to_path: '/Peer/b.txt' });
  check.equal(moved.result.metadata['.tag'], 'file', 'move_v2 metadata tag');
  check.equal(moved.result.metadata.path_display, '/Peer/b.txt', 'move_v2 path');
  const deleted = await dbx.filesDeleteV2({ path: '/Peer/big.bin' });
  check.equal(deleted.result.metadata.name, 'big.bin', 'delete_v2 metadata');
  const changed = [];
  for (let next = { cursor, has_more: true }; next.has_more;) {
    next = (await dbx.filesListFolderContinue({ cursor: next.cursor })).result;
    changed.push(...next.entries.map((e) => e['.tag'] + ':' + e.name));
  }
  check.equal(changed.sort(),
    ['deleted:a.txt', 'deleted:big.bin', 'file:b.txt'], 'continue sees the move and the delete');

  const batch = await dbx.filesDeleteBatch({ entries: [{ path: '/Peer/b.txt' }, { path: '/Peer/nothing' }] });
  const job = batch.result['.tag'] === 'async_job_id' ? batch.result.async_job_id : null;
  check.ok(job, 'delete_batch launches a job', batch.result);
  const checked = await dbx.filesDeleteBatchCheck({ async_job_id: job });
  check.equal(checked.result.entries.map((e) => e['.tag']), ['success', 'failure'], 'delete_batch/check entries');

  const found = await dbx.filesSearchV2({ query: 'accent é', options: { max_results: 5 } });
  check.ok(Array.isArray(found.result.matches), 'search_v2 answers matches');

  await check.rejects(dbx.filesDownload({ path: '/Peer/missing.txt' }), 'download of a missing file', (error) => {
    check.equal(error.status, 409, 'not_found status');
    check.equal(error.error.error['.tag'], 'path', 'not_found outer tag');
    check.equal(error.error.error.path['.tag'], 'not_found', 'not_found inner tag');
  });
  await check.rejects(dbx.filesListFolder({ path: '/' }), 'root given as a slash', (error) => {
    check.equal(error.status, 400, 'bad input status');
    check.ok(typeof error.error === 'string' && error.error.includes('Specify the root folder as an empty string'),
      'bad input is plain text', error.error);
  });
  await fake.fail({ path: '/2/files/list_folder', kind: 'rateLimited', retryAfter: 3 });
  await check.rejects(dbx.filesListFolder({ path: '' }), 'rate limited listing', (error) => {
    check.equal(error.status, 429, 'rate limit status');
    check.equal(error.headers.get('retry-after'), '3', 'Retry-After header');
    check.equal(error.error.error.reason['.tag'], 'too_many_requests', 'rate limit reason');
  });
  await fake.fail({ path: '/2/files/list_folder', kind: 'expiredToken' });
  await check.rejects(dbx.filesListFolder({ path: '' }), 'expired token', (error) => {
    check.equal(error.status, 401, 'expired token status');
    check.equal(error.error.error['.tag'], 'expired_access_token', 'expired token tag');
  });

  // Sign-in: PKCE code flow with the exact registered redirect, a wrong verifier, then refresh.
  const auth = new DropboxAuth({ clientId: 'peer-app', fetch: localFetch });
  const codeFor = async (redirectUri, state) => {
    const url = String(await auth.getAuthenticationUrl(redirectUri, state, 'code', 'offline', null, 'none', true));
    const answer = await fetch(rewrite(url), { redirect: 'manual' });
    if (answer.status !== 302) return { status: answer.status };
    const back = new URL(answer.headers.get('location'));
    return { status: 302, code: back.searchParams.get('code'), state: back.searchParams.get('state'), origin: back.origin };
  };
  check.equal((await codeFor('http://127.0.0.1:53683/auth', 's0')).status, 400, 'a redirect on another port is refused');
  const first = await codeFor(redirect, 'state-1');
  check.equal([first.status, first.state, first.origin], [302, 'state-1', 'http://127.0.0.1:53682'], 'redirect to the registered URI');
  auth.setCodeVerifier('x'.repeat(43));
  await check.rejects(auth.getAccessTokenFromCode(redirect, first.code), 'a wrong code_verifier', (error) => {
    check.equal(error.status, 400, 'wrong verifier status');
    check.equal(error.error.error, 'invalid_grant', 'wrong verifier error');
  });
  const second = await codeFor(redirect, 'state-2');
  const token = await auth.getAccessTokenFromCode(redirect, second.code);
  check.ok(token.result.access_token && token.result.refresh_token, 'code exchange tokens', token.result);
  check.equal(token.result.account_id, account.result.account_id, 'code exchange account_id');
  check.ok(token.result.uid, 'code exchange uid');
  auth.setAccessToken(token.result.access_token);
  auth.setRefreshToken(token.result.refresh_token);
  await auth.refreshAccessToken();
  check.ok(auth.getAccessToken() && auth.getAccessToken() !== token.result.access_token, 'refresh gives a new token');
  const journal = await fake.journal();
  check.ok(journal.some((r) => r.path === '/oauth2/token' && r.query.includes('grant_type=refresh_token')),
    'the SDK sends the refresh in the query string', journal.filter((r) => r.path === '/oauth2/token'));
});
