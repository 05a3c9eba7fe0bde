#!/bin/bash
# Builds a private certificate hierarchy and time-stamp tokens with the openssl command line, into the
# folder given as the only argument:
#   root.pem                the test root; ca.pem an intermediate under it; tsa.pem a TSA certificate
#                           (critical timeStamping usage, valid for one day) under the intermediate
#   good.tsr / good.der     a reply and its token over digest.bin (SHA-256), genTime in milliseconds
#   sha384.der              a token whose imprint is SHA-384
#   noncritical.der         a token signed by a TSA certificate whose timeStamping usage is not critical
#   noeku.der               a token signed by a certificate without extended key usage
#   twosigners.der          a token with two signers
#   nocerts.der             a token that embeds no certificate
#   badca.der               a token whose intermediate's key usage lacks keyCertSign
# The hierarchy is fresh for every run; nothing leaves the folder.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[badca]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[noncritical]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = timeStamping
[noeku]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
CNF

key root.key
openssl req -new -x509 -key root.key -subj "/CN=Kivora Test Root" -days 30 \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem
issue() { # name subject issuer-cert issuer-key section days
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA "$3" -CAkey "$4" -set_serial "0x$(openssl rand -hex 8)" -days "$6" \
        -extfile ext.cnf -extensions "$5" -out "$1.pem" 2>/dev/null
}
issue ca "Kivora Test Intermediate" root.pem root.key ca 30
issue badca "Kivora Test Intermediate Without Cert Sign" root.pem root.key badca 30
issue tsa "Kivora Test TSA" ca.pem ca.key tsa 1
issue noncritical "Kivora Test TSA Non-critical" ca.pem ca.key noncritical 30
issue noeku "Kivora Test Signer" ca.pem ca.key noeku 30
issue badtsa "Kivora Test TSA Under Bad CA" badca.pem badca.key tsa 30
cat ca.pem > chain.pem
cat badca.pem > badchain.pem

cat > tsa.cnf <<'CNF'
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = serial.txt
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384
accuracy = secs:1
clock_precision_digits = 3
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 > serial.txt

printf 'kivora anchored output' > payload.bin
openssl dgst -sha256 -binary payload.bin > digest.bin
reply() { # query signer-cert signer-key chain out-reply
    openssl ts -reply -config tsa.cnf -queryfile "$1" -signer "$2" -inkey "$3" -chain "$4" -out "$5" 2>/dev/null
    openssl ts -reply -in "$5" -token_out -out "${5%.tsr}.der" 2>/dev/null
}
openssl ts -query -data payload.bin -sha256 -cert -out good.tsq
reply good.tsq tsa.pem tsa.key chain.pem good.tsr
openssl ts -query -data payload.bin -sha384 -cert -out sha384.tsq
reply sha384.tsq tsa.pem tsa.key chain.pem sha384.tsr
reply good.tsq badtsa.pem badtsa.key badchain.pem badca.tsr

# Tokens the authority command will not make: the good token's TSTInfo signed again by other signers.
openssl cms -verify -noverify -binary -inform DER -in good.der -out tstinfo.der 2>/dev/null
cms() { # out signer-args...
    local target="$1"
    shift
    openssl cms -sign -binary -nodetach -nosmimecap -md sha256 -econtent_type 1.2.840.113549.1.9.16.1.4 \
        -in tstinfo.der -outform DER -out "$target" "$@"
}
cms noncritical.der -signer noncritical.pem -inkey noncritical.key -certfile chain.pem
cms noeku.der -signer noeku.pem -inkey noeku.key -certfile chain.pem
cms twosigners.der -signer tsa.pem -inkey tsa.key -signer noncritical.pem -inkey noncritical.key \
    -certfile chain.pem
cms nocerts.der -signer tsa.pem -inkey tsa.key -nocerts
