%% A small Erlang process that the JavaScript tests talk to over their own
%% standard input and output, as a reference for what Erlang/OTP writes and
%% accepts in the external term format.
%%
%% Framing: every message, in both directions, is a 4-byte big-endian length
%% followed by that many bytes ({packet, 4}).
%%
%% A request is
%%     <<TextLength:32, Text:TextLength/binary, Payload/binary>>
%% where Text is a sequence of Erlang expressions in UTF-8 (ending with a
%% full stop) and Payload is arbitrary bytes. The expressions are evaluated
%% with these variables bound:
%%     Bin   the payload, as a binary
%%     Port  the port this process reads and writes its frames through
%% The reply is one of
%%     <<0, Bytes/binary>>   the value was a binary: these are its bytes
%%     <<1, Text/binary>>    the value was something else: its ~tp printout
%%     <<2, Text/binary>>    evaluation raised: Class:Reason, printed
%% Replies come in the order of the requests, so several requests may be in
%% flight at once.
%%
%% The peer never writes anything else to standard output (that is where the
%% frames go); log output is sent to standard error. It stops when its
%% standard input reaches end of file.
-module(erlang_peer).
-export([main/0, matches/2, round_trip/2, print/1]).

main() ->
    %% The default log handler writes to standard output, which would break
    %% the framing: send it to standard error instead.
    _ = logger:remove_handler(default),
    _ = logger:add_handler(default, logger_std_h,
                           #{config => #{type => standard_error}}),
    spawn(fun serve/0),
    ok.

serve() ->
    process_flag(trap_exit, true),
    Port = open_port({fd, 0, 1}, [{packet, 4}, binary, eof]),
    try
        loop(Port)
    catch
        Class:Reason:Stack ->
            io:format(standard_error, "erlang_peer crashed: ~tp~n",
                      [{Class, Reason, Stack}]),
            erlang:halt(2)
    end.

loop(Port) ->
    receive
        {Port, {data, Request}} ->
            port_command(Port, handle(Request, Port)),
            loop(Port);
        {Port, eof} ->
            erlang:halt(0);
        {'EXIT', Port, _} ->
            erlang:halt(0);
        _Other ->
            loop(Port)
    end.

handle(<<Length:32, Text:Length/binary, Payload/binary>>, Port) ->
    try evaluate(Text, [{'Bin', Payload}, {'Port', Port}]) of
        Value when is_binary(Value) -> [0, Value];
        Value -> [1, print(Value)]
    catch
        Class:Reason -> [2, print({Class, Reason})]
    end;
handle(_Malformed, _Port) ->
    [2, <<"malformed request">>].

evaluate(Text, Bindings) ->
    Source = unicode:characters_to_list(Text),
    {ok, Tokens, _} = erl_scan:string(Source),
    {ok, Exprs} = erl_parse:parse_exprs(Tokens),
    {value, Value, _} = erl_eval:exprs(Exprs, Bindings),
    Value.

%% The printout of a term as UTF-8 text.
print(Term) ->
    unicode:characters_to_binary(io_lib:format("~tp", [Term])).

%% binary_to_term of Bytes, compared with =:= against Expected.
%% Gives <<"equal ", Printout>>, <<"differs ", Printout>> (the printout is
%% of what Bytes held) or <<"refused ", Reason>> when binary_to_term fails.
%% Services that read terms from outside use binary_to_term(Bytes, [safe]),
%% so that must give the same term too; <<"unsafe ", Reason>> when it does not.
matches(Bytes, Expected) ->
    try binary_to_term(Bytes) of
        Term when Term =:= Expected ->
            try binary_to_term(Bytes, [safe]) of
                Term -> <<"equal ", (print(Term))/binary>>;
                Other -> <<"unsafe ", (print({differs, Other}))/binary>>
            catch
                Class:Reason -> <<"unsafe ", (print({Class, Reason}))/binary>>
            end;
        Term -> <<"differs ", (print(Term))/binary>>
    catch
        Class:Reason -> <<"refused ", (print({Class, Reason}))/binary>>
    end.

%% Reads Bytes with binary_to_term and writes the term back with
%% term_to_binary under Options.
round_trip(Bytes, Options) ->
    term_to_binary(binary_to_term(Bytes), Options).
