#!/bin/sh
# A program tool server in a few lines, for the failure cases: it answers
# every request (one compact JSON line with "id" first) in the way its first
# argument names.
mode="$1"
while IFS= read -r line; do
  id=$(printf '%s\n' "$line" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
  [ -z "$id" ] && continue
  case "$mode" in
    string-id) echo "{\"id\":\"$id\",\"jsonrpc\":\"2.0\",\"result\":{}}" ;;
    error-null) echo "{\"error\":null,\"id\":$id,\"jsonrpc\":\"2.0\",\"result\":{}}" ;;
    error-message) echo "{\"error\":{\"code\":1,\"message\":\"disk full\"},\"id\":$id,\"jsonrpc\":\"2.0\"}" ;;
    no-result) echo "{\"id\":$id,\"jsonrpc\":\"2.0\"}" ;;
    bad-utf8) printf '\377\n{"id":%s,"jsonrpc":"2.0","result":{}}\n' "$id" ;;
    asks)
      # Asks a ping, then a sampling request under the id of the request
      # being answered, and answers with the two answers it got, as text.
      echo '{"id":"p-1","jsonrpc":"2.0","method":"ping"}'
      IFS= read -r pong
      echo "{\"id\":$id,\"jsonrpc\":\"2.0\",\"method\":\"sampling/createMessage\",\"params\":{}}"
      IFS= read -r refused
      pong=$(printf '%s' "$pong" | sed 's/"/\\"/g')
      refused=$(printf '%s' "$refused" | sed 's/"/\\"/g')
      echo "{\"id\":$id,\"jsonrpc\":\"2.0\",\"result\":{\"pong\":\"$pong\",\"refused\":\"$refused\"}}"
      ;;
    *)
      echo "a log line, not JSON"
      echo "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}"
      echo "{\"id\":$id,\"jsonrpc\":\"2.0\",\"result\":{\"id\":$id,\"path\":\"$PATH\",\"pwd\":\"$(pwd)\",\"tools\":[{\"name\":\"a\"},{\"description\":\"d\"},{\"name\":\"b\",\"annotations\":{\"readOnlyHint\":\"yes\",\"destructiveHint\":false}}]}}"
      ;;
  esac
done
