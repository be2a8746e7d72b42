// Signs each request of the JSON array in the file named by the first
// argument with the npm package aws4 and prints one Authorization value per
// line. A request: {method, path (raw, with query), host, amzDate,
// payloadHash, region, accessKey, secretKey}.
const fs = require('fs');
const aws4 = require('aws4');

const requests = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
for (const r of requests) {
  const signed = aws4.sign({
    service: 's3',
    region: r.region,
    method: r.method,
    path: r.path,
    headers: {
      Host: r.host,
      'X-Amz-Date': r.amzDate,
      'X-Amz-Content-Sha256': r.payloadHash,
    },
  }, { accessKeyId: r.accessKey, secretAccessKey: r.secretKey });
  process.stdout.write(signed.headers.Authorization + '\n');
}
