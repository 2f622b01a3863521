// The official Google Drive Node library against the fake Drive: each call must behave in the library as
// the real service makes it behave. The library never uses resumable uploads (the C++ tests cover them).
'use strict';
const crypto = require('crypto');
const { drive: makeDrive, auth } = require('@googleapis/drive');
const { run, fetch } = require('./fake');

const FOLDER = 'application/vnd.google-apps.folder';

run('drive-peer', { drive: { email: 'peer@example.com' } }, async (fake, check) => {
  const redirect = 'http://127.0.0.1:45123/';
  const client = new auth.OAuth2({
    clientId: 'peer-client', clientSecret: 'peer-secret', redirectUri: redirect,
    endpoints: { oauth2TokenUrl: fake.origin + '/token', oauth2AuthBaseUrl: fake.origin + '/o/oauth2/v2/auth' },
  });

  // Sign-in: PKCE S256 with a loopback redirect on any port; a wrong verifier is refused.
  const authorize = async () => {
    const { codeVerifier, codeChallenge } = await client.generateCodeVerifierAsync();
    const url = client.generateAuthUrl({ access_type: 'offline', scope: ['openid', 'email', 'https://www.googleapis.com/auth/drive'],
      code_challenge_method: 'S256', code_challenge: codeChallenge, state: 'st' });
    const answer = await fetch(url, { redirect: 'manual' });
    const back = new URL(answer.headers.get('location'));
    check.equal([answer.status, back.origin + back.pathname, back.searchParams.get('state')], [302, redirect, 'st'], 'authorize redirect');
    return { code: back.searchParams.get('code'), codeVerifier };
  };
  const refused = await authorize();
  await check.rejects(client.getToken({ code: refused.code, codeVerifier: 'y'.repeat(128) }), 'a wrong code_verifier', (error) => {
    check.equal(error.response && error.response.status, 400, 'wrong verifier status');
    check.equal(error.response && error.response.data.error, 'invalid_grant', 'wrong verifier error');
  });
  const granted = await authorize();
  const { tokens } = await client.getToken({ code: granted.code, codeVerifier: granted.codeVerifier });
  check.ok(tokens.access_token && tokens.refresh_token && tokens.id_token, 'token answer', tokens);
  const claims = JSON.parse(Buffer.from(tokens.id_token.split('.')[1], 'base64url').toString());
  check.equal(claims.email, 'peer@example.com', 'id_token e-mail');
  client.setCredentials(tokens);

  const drive = makeDrive({ version: 'v3', auth: client });
  const opts = { rootUrl: fake.origin + '/', retry: false };

  const folder = (await drive.files.create({ requestBody: { name: 'Peer', mimeType: FOLDER, parents: ['root'] },
    fields: 'id,name,mimeType' }, opts)).data;
  check.equal([folder.name, folder.mimeType], ['Peer', FOLDER], 'create a folder');
  const multipart = (await drive.files.create({ requestBody: { name: 'a.txt', parents: [folder.id] },
    media: { mimeType: 'text/plain', body: 'hello' }, fields: 'id,name,size,mimeType,parents' }, opts)).data;
  check.equal([multipart.name, multipart.size, multipart.mimeType, multipart.parents], ['a.txt', '5', 'text/plain', [folder.id]],
    'multipart upload');
  const bytes = crypto.randomBytes(3 * 1024 * 1024 + 11);
  const media = (await drive.files.create({ media: { mimeType: 'application/octet-stream', body: bytes },
    fields: 'id,size,md5Checksum' }, opts)).data;
  check.equal([media.size, media.md5Checksum], [String(bytes.length), crypto.createHash('md5').update(bytes).digest('hex')],
    'media upload');
  const journal = await fake.journal();
  check.equal(journal.filter((r) => r.path === '/upload/drive/v3/files').map((r) => /uploadType=(\w+)/.exec(r.query)[1]),
    ['multipart', 'media'], 'upload types the library chose');

  const downloaded = await drive.files.get({ fileId: media.id, alt: 'media' }, { ...opts, responseType: 'arraybuffer' });
  check.ok(Buffer.from(downloaded.data).equals(bytes), 'download byte for byte');

  await drive.files.create({ requestBody: { name: 'b.txt', parents: [folder.id] }, media: { mimeType: 'text/plain', body: 'b' } }, opts);
  await drive.files.create({ requestBody: { name: 'Bob\'s c.txt', parents: [folder.id] }, media: { mimeType: 'text/plain', body: 'c' } }, opts);
  const names = [];
  let pageToken;
  let pages = 0;
  do {
    const page = (await drive.files.list({ q: `'${folder.id}' in parents and trashed=false`, orderBy: 'folder,name_natural',
      pageSize: 2, pageToken, fields: 'nextPageToken,files(id,name)', includeItemsFromAllDrives: true, supportsAllDrives: true },
    opts)).data;
    names.push(...page.files.map((f) => f.name));
    pageToken = page.nextPageToken;
    pages++;
  } while (pageToken && pages < 10);
  check.equal([pages, names], [2, ['a.txt', 'b.txt', 'Bob\'s c.txt']], 'paging through a folder');
  const escaped = (await drive.files.list({ q: "name contains 'Bob\\'s'", fields: 'files(name)' }, opts)).data;
  check.equal(escaped.files.map((f) => f.name), ['Bob\'s c.txt'], 'escaped quote in q');
  await check.rejects(drive.files.list({ q: "name contains 'Bob's'" }, opts), 'an unescaped quote in q', (error) => {
    check.equal(error.status, 400, 'bad q status');
    check.equal(error.response.data.error.errors[0].location, 'q', 'bad q location');
  });

  const other = (await drive.files.create({ requestBody: { name: 'Other', mimeType: FOLDER } }, opts)).data;
  const moved = (await drive.files.update({ fileId: multipart.id, addParents: other.id, removeParents: folder.id,
    requestBody: { name: 'renamed.txt', starred: true }, fields: 'name,parents,starred' }, opts)).data;
  check.equal(moved, { name: 'renamed.txt', parents: [other.id], starred: true }, 'update moves, renames and stars');
  const removed = await drive.files.delete({ fileId: multipart.id }, opts);
  check.equal(removed.status, 204, 'delete status');
  await check.rejects(drive.files.get({ fileId: multipart.id }, opts), 'get of a deleted file', (error) => {
    check.equal(error.status, 404, 'not found status');
    check.equal(error.response.data.error.errors[0].reason, 'notFound', 'not found reason');
  });
  const permission = (await drive.permissions.create({ fileId: media.id, fields: 'id',
    requestBody: { type: 'anyone', role: 'reader', allowFileDiscovery: false } }, opts)).data;
  check.ok(permission.id, 'permission id');

  await fake.fail({ path: '/drive/v3/files', kind: 'rateLimited', retryAfter: 2 });
  await check.rejects(drive.files.list({}, opts), 'a rate-limited list', (error) => {
    check.equal(error.status, 429, 'rate limit status');
    check.equal(error.response && error.response.headers.get('retry-after'), '2', 'Retry-After header');
  });

  // A 401 while the token still looks fresh reaches the caller; an expired token is refreshed first.
  await fake.fail({ path: '/drive/v3/files', kind: 'expiredToken' });
  await check.rejects(drive.files.list({}, opts), 'a list with a rejected token', (error) => {
    check.equal(error.status, 401, 'rejected token status');
    check.equal(error.response.data.error.errors[0].reason, 'authError', 'rejected token reason');
  });
  const before = client.credentials.access_token;
  client.setCredentials({ ...client.credentials, expiry_date: Date.now() - 1000 });
  const listed = await drive.files.list({ fields: 'files(id)' }, opts);
  check.equal(listed.status, 200, 'list after a refresh');
  check.ok(client.credentials.access_token !== before, 'the library refreshed its token');
  const after = await fake.journal();
  check.equal(after.filter((r) => r.path === '/token').length, 3, 'two exchanges and one refresh');
});
