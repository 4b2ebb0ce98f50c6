#!/usr/bin/env escript
%% -*- erlang -*-
%%
%% An Erlang service that runs port.js (beside this file) as a port and talks
%% to it as Erlang code talks to a server: each request is
%% {request, From, Body} with From = {self(), make_ref()}, and only a reply
%% that matches {reply, From, Result} with that very From is taken. Each
%% request is printed with its result; then the results are matched the way
%% a caller would match them (an atom-keyed map, an md5 digest checked
%% against erlang:md5/1, an echo compared with =:=). Last, frames that are
%% not terms, to show that port.js answers them with an error and goes on.
%%
%% Node.js is taken from $NODE, else from the PATH. Exits with status 1 when
%% a reply does not match.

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
        {add, 1.5, 2.5},
        {upper, <<"café"/utf8>>},
        {echo, {ok, [undefined, 'Hello world', <<"Ada">>], #{name => <<"Ada">>}}},
        {divide, 1, 0},
        not_a_tuple
    ],
    lists:foreach(fun(Body) -> show(Body, call(Port, Body)) end, Requests),

    %% An atom-keyed map, matched with :=.
    {ok, #{name := Name, roles := [admin], manager := undefined, id := 7}} = call(Port, {user, 7}),
    io:format("{user,7} matched #{name := ~tp, roles := [admin], manager := undefined}~n", [Name]),

    %% A raw binary (not UTF-8) goes in, its md5 comes back as 16 raw bytes.
    Bytes = <<0, 255, 128, "raw", 200, 1>>,
    {ok, Digest} = call(Port, {md5, Bytes}),
    io:format("{md5,~w} ~ts~n", [Bytes, verdict(Digest =:= erlang:md5(Bytes))]),

    %% Pids, references, ports, funs, floats that look integral, improper
    %% lists: the echo is the same term.
    Term = {self(), make_ref(), Port, fun lists:map/2, [1.0, -2.0, 3 | tail],
            #{{key, 1} => [<<255>>, <<>>], "chars" => 'Ünïcødé'}, 1 bsl 100},
    {ok, Echo} = call(Port, {echo, Term}),
    io:format("{echo,{Pid,Ref,Port,Fun,...}} ~ts~n", [verdict(Echo =:= Term)]),

    Damaged = [
        {"a frame cut short", binary:part(term_to_binary({add, 1, 2}), 0, 5)},
        {"an unknown tag", <<131, 104, 1, 200>>},
        {"no version byte", <<1, 2, 3>>},
        {"an empty frame", <<>>}
    ],
    lists:foreach(fun({What, Frame}) -> show_raw(What, raw_call(Port, Frame)) end, Damaged),
    %% Still answering after the bad frames.
    show({add, 40, 2}, call(Port, {add, 40, 2})),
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

%% Sends {request, From, Body} and gives Result of the reply
%% {reply, From, Result}; any other reply is a failure.
call(Port, Body) ->
    From = {self(), make_ref()},
    case raw_call(Port, term_to_binary({request, From, Body})) of
        {reply, From, Result} -> Result;
        Other -> fail(io_lib:format("the reply to ~tp does not match its From: ~tp", [Body, Other]))
    end.

raw_call(Port, Bytes) ->
    port_command(Port, Bytes),
    receive
        {Port, {data, Reply}} -> binary_to_term(Reply);
        {Port, {exit_status, Status}} -> fail(io_lib:format("port.js exited with status ~p", [Status]))
    after 10000 ->
        fail("port.js did not answer")
    end.

verdict(true) -> "matches";
verdict(false) -> fail("does not match").

show(Body, Result) ->
    io:format("~1000tp -> ~1000tp~n", [Body, Result]).

show_raw(What, Reply) ->
    io:format("~ts -> ~1000tp~n", [What, Reply]).

fail(Message) ->
    io:format(standard_error, "~ts~n", [Message]),
    halt(1).
