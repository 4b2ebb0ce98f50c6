%% The Erlang side of the distribution tests (test/node-*.test.js). The
%% node runs with -sname and a cookie, and takes requests from the test over
%% file descriptors 3 (requests in) and 4 (replies out) in 4-byte
%% length-prefixed frames, apart from distribution, so that the node under
%% test is driven by a channel of its own (standard output carries the
%% node's log):
%%
%%   request  term_to_binary({Id, ExpressionsText, Bindings})
%%   reply    term_to_binary({Id, {ok, Value} | {error, {Class, Reason}}})
%%
%% Each request is evaluated in a process of its own, so a request that
%% waits (a gen_server:call into the JavaScript node) does not hold up the
%% others. The node halts when descriptor 3 closes.
-module(node_peer).
-export([main/0, echo/0, sink/1, flood/2, flood/3, all_terms/0, same_terms/1,
         start_server/1, init/1, handle_call/3, handle_cast/2, handle_info/2,
         watch/2, events/3]).
-behaviour(gen_server).

main() ->
    Port = open_port({fd, 3, 4}, [{packet, 4}, binary, eof]),
    loop(Port).

loop(Port) ->
    receive
        {Port, {data, Frame}} ->
            {Id, Text, Bindings} = binary_to_term(Frame),
            Self = self(),
            spawn(fun() -> Self ! {reply, Id, run(Text, Bindings)} end),
            loop(Port);
        {reply, Id, Result} ->
            port_command(Port, term_to_binary({Id, Result})),
            loop(Port);
        {Port, eof} ->
            halt(0)
    end.

run(Text, Bindings) ->
    try
        {ok, Tokens, _} = erl_scan:string(unicode:characters_to_list(Text)),
        {ok, Exprs} = erl_parse:parse_exprs(Tokens),
        {value, Value, _} = erl_eval:exprs(Exprs, maps:to_list(Bindings)),
        {ok, Value}
    catch
        Class:Reason -> {error, {Class, Reason}}
    end.

%% Answers {From, Message} with {echo, Message}.
echo() ->
    receive
        {From, Message} -> From ! {echo, Message}, echo();
        _ -> echo()
    end.

%% Takes N messages {seq, 1} .. {seq, N} and answers Report with
%% {sink_done, Count, FirstWrong}: FirstWrong is none when each came in order.
sink(Report) -> sink(Report, 1, none).
sink(Report, Next, Wrong) ->
    receive
        {seq, Next} -> sink(Report, Next + 1, Wrong);
        {seq, Next, _Payload} -> sink(Report, Next + 1, Wrong);
        {seq, Other} when Wrong =:= none -> sink(Report, Next + 1, {Next, Other});
        {seq, _} -> sink(Report, Next + 1, Wrong);
        {done, N} -> Report ! {sink_done, N, Next - 1, Wrong}
    end.

%% Sends {seq, 1} .. {seq, N} to To (flood/3: {seq, I, Payload}).
flood(To, N) ->
    lists:foreach(fun(I) -> To ! {seq, I} end, lists:seq(1, N)),
    N.
flood(To, N, Payload) ->
    lists:foreach(fun(I) -> To ! {seq, I, Payload} end, lists:seq(1, N)),
    N.

%% A term of every kind the codec reads (the same one at every call).
all_terms() ->
    Port = hd(erlang:ports()),
    Ref = case persistent_term:get(node_peer_ref, undefined) of
              undefined -> R = make_ref(), persistent_term:put(node_peer_ref, R), R;
              R -> R
          end,
    [atom, 'ünïcödé', '', true, false, undefined,
     0, 255, -1, 256, 2147483647, -2147483648, 2147483648, -2147483649,
     123456789012345678901234567890, -(1 bsl 200),
     1.5, -0.0, 0.0, 1.0e300,
     <<>>, <<"bytes">>, <<0, 255, 1>>, <<"ünïcödé"/utf8>>,
     [], "string", [1, 2, 3], [1 | 2], [a, b | c], [[]],
     {}, {a}, {a, {b, {c}}}, list_to_tuple(lists:seq(1, 300)),
     #{}, #{a => 1, <<"k">> => [v], {t} => #{nested => true}},
     <<1, 2, 3:4>>, <<7:1>>,
     whereis(init), Port, Ref, fun lists:map/2, fun(X) -> {X, Ref} end,
     lists:seq(1, 1000)].

same_terms(Terms) -> Terms =:= all_terms().

%% A gen_server registered as Name: answers {echo, X} with {reply, X}, and
%% whoami with the caller's pid.
start_server(Name) ->
    {ok, Pid} = gen_server:start({local, Name}, ?MODULE, [], []),
    Pid.

init([]) -> {ok, nostate}.
handle_call({echo, X}, _From, State) -> {reply, {reply, X}, State};
handle_call(whoami, {Pid, _}, State) -> {reply, Pid, State};
handle_call({sleep, Ms}, _From, State) -> timer:sleep(Ms), {reply, slept, State};
handle_call({stop, Reason}, _From, State) -> {stop, Reason, State}.
handle_cast({store, To, X}, State) -> To ! {stored, X}, {noreply, State}.
handle_info(_, State) -> {noreply, State}.

%% A process that traps exits and keeps every message it gets. What it
%% does to Pid first: link, monitor, or link_unlink (a link removed at once)
%% followed by a monitor. events/3 gives what it has received.
watch(Pid, How) ->
    spawn(fun() ->
        process_flag(trap_exit, true),
        case How of
            link -> link(Pid);
            monitor -> monitor(process, Pid);
            link_unlink -> link(Pid), unlink(Pid), monitor(process, Pid)
        end,
        watch_loop([])
    end).
watch_loop(Events) ->
    receive
        {'$events', From, N, Grace} when length(Events) >= N ->
            timer:sleep(Grace),
            watch_flush(Events, From);
        Any when element(1, Any) =/= '$events' -> watch_loop(Events ++ [Any])
    end.
watch_flush(Events, From) ->
    receive
        Any when element(1, Any) =/= '$events' -> watch_flush(Events ++ [Any], From)
    after 0 -> From ! {'$watched', Events}, watch_loop(Events)
    end.

%% Waits for at least N messages at the watcher, then Grace ms more, and
%% gives them all.
events(Watcher, N, Grace) ->
    Watcher ! {'$events', self(), N, Grace},
    receive {'$watched', Events} -> Events after 10000 -> timeout end.
