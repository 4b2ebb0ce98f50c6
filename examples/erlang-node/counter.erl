%% A gen_server holding a number, registered as `counter`, for client.js.
%%   counter:start().                   -> {ok, Pid}
%%   gen_server:call(counter, {add, N}) -> {ok, Total}
%%   gen_server:call(counter, get)      -> Total
-module(counter).
-behaviour(gen_server).
-export([start/0, init/1, handle_call/3, handle_cast/2]).

start() -> gen_server:start({local, counter}, ?MODULE, 0, []).

init(Total) -> {ok, Total}.

handle_call({add, N}, _From, Total) -> {reply, {ok, Total + N}, Total + N};
handle_call(get, _From, Total) -> {reply, Total, Total}.

handle_cast(_, Total) -> {noreply, Total}.
