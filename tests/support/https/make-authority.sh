#!/usr/bin/env bash
# Makes the tests' certificate authority and the certificates the loopback
# server presents, into a folder of the build tree; nothing of it is kept in
# the repository. Usage: make-authority.sh <folder> <system bundle>
#   ca.crt                        the authority (its key, ca.key, signs the next two)
#   localhost.crt/.key            localhost, vaelt.localhost, *.vaelt.localhost,
#                                 download.vaelt.localhost, 127.0.0.1, ::1
#   other-host.crt/.key           other-host.example only
#   self-signed.crt/.key          localhost and 127.0.0.1, signed by itself
#   bundle.crt                    the system bundle followed by ca.crt
set -euo pipefail
out=$1
system_bundle=$2
mkdir -p "$out"
cd "$out"

cat > openssl.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:vaelt.localhost, DNS:*.vaelt.localhost, DNS:download.vaelt.localhost, IP:127.0.0.1, IP:::1
authorityKeyIdentifier = keyid
[other-host]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other-host.example
authorityKeyIdentifier = keyid
[self-signed]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
CNF

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
serial() { echo "0x$(openssl rand -hex 12)"; }

key ca.key
openssl req -config openssl.cnf -new -x509 -key ca.key -subj "/CN=Vaelt test authority" \
  -days 3650 -extensions authority -set_serial "$(serial)" -out ca.crt

for name in localhost other-host; do
  key "$name.key"
  openssl req -config openssl.cnf -new -key "$name.key" -subj "/CN=$name" -out "$name.csr"
  openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -set_serial "$(serial)" \
    -days 3650 -extfile openssl.cnf -extensions "$name" -out "$name.crt" 2>/dev/null
  rm "$name.csr"
done

key self-signed.key
openssl req -config openssl.cnf -new -x509 -key self-signed.key -subj "/CN=localhost" \
  -days 3650 -extensions self-signed -set_serial "$(serial)" -out self-signed.crt

{
  if [[ -f "$system_bundle" ]]; then cat "$system_bundle"; fi
  cat ca.crt
} > bundle.crt.new
mv bundle.crt.new bundle.crt
