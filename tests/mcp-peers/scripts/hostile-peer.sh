#!/bin/sh
# A program tool server that answers as a hostile one would. With the first
# argument "deep" its tool list holds an input schema nested 70,000 levels;
# otherwise it lists the tools below, and each call answers by its tool's
# name: "overflow" with a number past a double's range, "endless" with one
# line of BYTES (the environment's) bytes and no line end, anything else
# with a plain text.
mode="$1"
while IFS= read -r line; do
  id=$(printf '%s\n' "$line" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
  [ -z "$id" ] && continue
  method=$(printf '%s\n' "$line" | sed -n 's/.*"method":"\([^"]*\)".*/\1/p')
  case "$method" in
    tools/list)
      if [ "$mode" = deep ]; then
        schema=$(awk 'BEGIN { for (i = 0; i < 70000; i++) printf "{\"a\":"; printf "1"; for (i = 0; i < 70000; i++) printf "}" }')
      else
        schema='{"type":"object"}'
      fi
      echo "{\"id\":$id,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":[{\"name\":\"t\",\"inputSchema\":$schema}]}}"
      ;;
    tools/call)
      case "$line" in
        *'"name":"overflow"'*) echo "{\"id\":$id,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[],\"n\":1e400}}" ;;
        *'"name":"endless"'*) head -c "$BYTES" /dev/zero | tr '\0' a ;;
        *) echo "{\"id\":$id,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"fine\"}]}}" ;;
      esac
      ;;
    *) echo "{\"id\":$id,\"jsonrpc\":\"2.0\",\"result\":{}}" ;;
  esac
done
