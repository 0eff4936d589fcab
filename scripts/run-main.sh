#!/usr/bin/env bash
# Builds the library and runs the main job: the test policy server on a free
# loopback port, the example agent against it (handshake and the
# maximum-message-size query on one connection), and an agent handle set up
# from the host configuration object that a host configuration file names
# and the policy server serves (connection status, one request, the access
# decisions of one user under the shipped example policy, the agent keys, a
# single sign-on token for that user decoded by a second handle, then with
# the user's session: validation, an allowed and a denied authorization, an
# audit record, logout and a refused validation; its agent configuration
# object, a host configuration update and a session variable; tear-down), which
# also opens a connection-API channel to the local test service (one message,
# one transaction). Exits non-zero when either fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VQ_MAIN_BUILD:-$root/build}"
"$root/scripts/build.sh" "$build"
"$build/bin/vq_version_banner"

export ZXPKIHOME="$build/zxpkihome"
work=$(mktemp -d)
server_pid=
service_pid=
cleanup() {
  for pid in "$server_pid" "$service_pid"; do
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A throw-away secret, kept in files only.
umask 077
secret=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf 'agent = example-agent\ncurrent = %s\n' "$secret" > "$work/secrets"
printf '%s\n' "$secret" > "$work/agent-secret"
unset secret

# The shipped example policy, with a fresh password for its example user.
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
{ cat "$root/examples/example_policy.conf"; printf 'password = %s\n' "$password"; } > "$work/policy"
printf '%s\n' "$password" > "$work/user-password"
unset password

mkfifo "$work/server-out"
"$build/bin/vq-test-policy-server" --port 0 --secrets-file "$work/secrets" \
  --policy-file "$work/policy" --log-file "$work/server.log" > "$work/server-out" &
server_pid=$!

port=
exec 3< "$work/server-out"
if read -r -t 20 line <&3 && [[ "$line" =~ ^listening\ on\ ([0-9]+)$ ]]; then
  port=${BASH_REMATCH[1]}
fi
if [ -z "$port" ]; then
  echo "run-main: the test policy server did not start" >&2
  cat "$work/server.log" >&2 || true
  exit 1
fi
echo "test policy server listening on 127.0.0.1:$port"

status=0
"$build/bin/vq_example_agent" --port "$port" --agent example-agent \
  --secret-file "$work/agent-secret" || status=$?

# The local connection-API service; it writes the config/conapi.conf that
# names it ("test service") under the root the library reads.
mkdir "$work/darv"
mkfifo "$work/service-out"
"$build/bin/vq-test-conapi-service" --port 0 --conf-root "$work/darv" \
  --log-file "$work/conapi.log" > "$work/service-out" &
service_pid=$!
service_port=
exec 4< "$work/service-out"
if read -r -t 20 line <&4 && [[ "$line" =~ ^listening\ on\ ([0-9]+)$ ]]; then
  service_port=${BASH_REMATCH[1]}
fi
if [ -z "$service_port" ]; then
  echo "run-main: the local connection-API service did not start" >&2
  exit 1
fi
echo "local connection-API service listening on 127.0.0.1:$service_port"
export DARV_PS_ROOT="$work/darv"

# An agent handle whose shared secret lives in a host configuration file:
# set-up, connection status, one request, the agent-instance registration
# (its GUID kept in an agent-ID file), a tunnel request, a transact and
# tear-down through the agent API, and a channel to the local service.
# The file names the host configuration object the policy server serves
# (its servers and settings); the handle comes up from what that object says.
{
  echo '# host configuration of the example agent'
  echo 'hostname="example-agent"'
  printf 'sharedsecret="%s"\n' "$(head -n 1 "$work/agent-secret")"
  echo 'sharedsecrettime="0"'
  printf 'policyserver="127.0.0.1,%s,%s,%s"\n' "$port" "$port" "$port"
  echo 'hostconfigobject="example-hco"'
  echo 'enabledynamichco="YES"'
} > "$work/VqHost.conf"
handle_status=0
"$build/bin/vq_agent_handle_example" --host-file "$work/VqHost.conf" --port "$port" \
  --agent example-agent --service "test service" --user example-user \
  --password-file "$work/user-password" --agent-id-file "$work/agent.id" \
  --host-object example-hco --agent-config example-agent-config || handle_status=$?

kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=
kill -TERM "$service_pid"
wait "$service_pid" || true
service_pid=
exec 3<&- 4<&-
echo "test policy server log:"
sed 's/^/  /' "$work/server.log"
echo "local connection-API service log:"
sed 's/^/  /' "$work/conapi.log"
if [ "$status" -ne 0 ]; then
  echo "run-main: the example agent failed ($status)" >&2
  exit "$status"
fi
if [ "$handle_status" -ne 0 ]; then
  echo "run-main: the agent handle example failed ($handle_status)" >&2
  exit "$handle_status"
fi
echo "run-main: the example agent, the agent handle and its channel were answered"
