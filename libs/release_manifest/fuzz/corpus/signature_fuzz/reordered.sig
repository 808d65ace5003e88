{
  "signature": "00",
  "key_id": "41f35ee4a300b218",
  "algorithm": "ed25519"
}
