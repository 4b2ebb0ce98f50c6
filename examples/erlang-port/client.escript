#!/usr/bin/env escript
%% -*- erlang -*-
%%
%% Runs port.js (beside this file) as an Erlang port, sends it a few requests
%% and prints each request with its reply. Then sends frames that are not
%% terms, to show that port.js answers them with an error and keeps going.
%%
%% Node.js is taken from $NODE, else from the PATH.

main(_) ->
    io:setopts([{encoding, unicode}]),
    Node = node_executable(),
    Script = filename:join(filename:dirname(filename:absname(escript:script_name())), "port.js"),
    Port = open_port({spawn_executable, Node},
                     [{args, [Script]}, {packet, 4}, binary, exit_status]),
    Requests = [
        {add, 1, 2},
        {add, 1 bsl 64, 1},
        {add, 0.5, 2},
        {echo, #{name => <<"Ada">>, tags => [<<"x">>, 1.5], nested => {ok, true}}},
        {upper, <<"text">>},
        {upper, <<"café"/utf8>>},
        {divide, 1, 0}
    ],
    lists:foreach(fun(Request) ->
                          show(io_lib:format("~1000tp", [Request]), call(Port, term_to_binary(Request)))
                  end, Requests),
    Damaged = [
        {"a frame cut short", binary:part(term_to_binary({add, 1, 2}), 0, 5)},
        {"an unknown tag", <<131, 104, 1, 200>>},
        {"no version byte", <<1, 2, 3>>},
        {"an empty frame", <<>>}
    ],
    lists:foreach(fun({What, Bytes}) -> show(What, call(Port, Bytes)) end, Damaged),
    %% Still answering after the bad frames.
    show("{add,40,2}", call(Port, term_to_binary({add, 40, 2}))),
    port_close(Port),
    io:format("done~n").

node_executable() ->
    case os:getenv("NODE") of
        false ->
            case os:find_executable("node") of
                false -> fail("node not found: put it on PATH or set NODE");
                Path -> Path
            end;
        Path -> Path
    end.

call(Port, Bytes) ->
    port_command(Port, Bytes),
    receive
        {Port, {data, Reply}} -> binary_to_term(Reply);
        {Port, {exit_status, Status}} -> fail(io_lib:format("port.js exited with status ~p", [Status]))
    after 10000 ->
        fail("port.js did not answer")
    end.

show(What, Reply) ->
    io:format("~ts -> ~1000tp~n", [What, Reply]).

fail(Message) ->
    io:format(standard_error, "~ts~n", [Message]),
    halt(1).
